#pragma once

// mysql/client_plugin.h of MariaDB Connector/C 3.3 includes this header, but
// Debian's libmariadb-dev does not ship it. The plugin header only needs the
// context type's name, for pointers of the compression plugins we never use.
typedef struct st_ma_compression_ctx ma_compress_ctx;
