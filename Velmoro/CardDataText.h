#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// How the card view shows the portrait and its size. Free of widgets and
// pixmaps, so a load task may use them on its own thread.

// The byte count in KB with exactly two decimals ("10.00 KB" for 10240).
QString PictureSizeText(std::size_t bytes);

// The portrait as the card view shows it: decoded in the format Qt detects and
// scaled smoothly to height 142, then to width 142, the aspect ratio kept.
// Throws TerminalException -1 "Unable to display picture. Picture format not
// supported." (translated) for bytes Qt cannot decode.
QImage PortraitImage(const std::vector<uint8_t>& data);
