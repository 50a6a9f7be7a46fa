#pragma once

#include <QColor>

// The program's few fixed colours.
namespace Colors {
inline const QColor baseColor { 255, 255, 255 };
inline const QColor borderColor { 192, 192, 192 };
inline const QColor progressColor { 57, 179, 39 };
inline const QColor labelColor { 64, 64, 64 };
} // namespace Colors
