-- The catalogue table as the program reads and counts it.
CREATE TABLE IF NOT EXISTS `AppList` (
    `ID` INT NOT NULL,
    `Icon_URL` VARCHAR(2048) NULL,
    `Name` VARCHAR(255) NULL,
    `Version` VARCHAR(255) NULL,
    `Detail` TEXT NULL,
    `Size` VARCHAR(64) NULL,
    `Counter` INT NULL DEFAULT 0,
    `Download_URL` VARCHAR(2048) NULL,
    `Webpage` VARCHAR(2048) NULL,
    KEY `AppList_ID` (`ID`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;
