// The background picture of QnLite's windows: "qn32_s1.bmp" of the program folder, 368 x 1158, at
// the display's depth (a palette of 64 of its colours on a display of 256), and its top 480 rows
// stretched to 736 x 480 for the enlarged window. Every background and button face is copied from
// fixed places of the strip.
#pragma once
#include <QImage>
#include <QPoint>
#include <QRect>
#include <string>

class QPainter;
class QWidget;

inline constexpr int kPictureWidth = 368, kPictureHeight = 1158;
inline constexpr int kEnlargedWidth = 736, kEnlargedHeight = 480;

struct LitePictures {
  QImage picture;   // 32 bits a pixel, or 8 on a display of 256 colours or fewer; null when none
  QImage enlarged;  // the same
};

// colours: what the display shows. With 16 colours or fewer, or when the file is missing,
// unreadable or of another size, both pictures stay null (the windows paint without them).
LitePictures LoadLitePictures(const std::string& path, long long colours);

// Copies the rectangle at source in the picture to dest.
void BlitFromStrip(QPainter& painter, const QRect& dest, const QPoint& source,
                   const QImage& picture);

// Where the panels' background begins in the picture (below the main window's 220 rows).
inline constexpr int kPanelPictureTop = 220;

// The picture behind a panel of QnLite's main window: the small one while the panel is at most
// 368 wide, else the enlarged one; null without pictures.
const QImage* PanelPicture(const LitePictures* pictures, const QWidget* panel);

// What a window paints without the picture: a push-button frame over rect of widget.
void DrawPushFrame(QPainter& painter, const QWidget& widget, const QRect& rect, bool sunken = false,
                   bool enabled = true);
