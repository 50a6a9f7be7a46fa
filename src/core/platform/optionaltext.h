#pragma once

#include <QString>

#include <optional>

// A text that may be absent (SQL NULL, say): absent stays distinct from "".
using OptionalText = std::optional<QString>;
