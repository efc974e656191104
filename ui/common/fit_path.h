// A path made to fit a width in a font: middle folders give way to "..." (sclDoFitFileName), so
// the file name stays whole.
#pragma once
#include <QFont>
#include <string>

std::string fitPath(const QFont& font, const std::string& path, int width);
