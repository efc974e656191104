/*
 * Builds a Qt dialog from a dialog template and then serves it by control id. create() checks the
 * template and build() makes the controls in template order; that order, kept in controls_, also
 * drives label keys, tab order, lookups and layout changes. User actions run from the signals
 * connected in wire() through dispatchCommand() or fireNotify() to onCommand() or onNotify().
 * Variables registered with the exchange methods are copied either way by updateData(). Methods
 * that change the layout finish with rebaseAnchors(), because resizeEvent() computes positions
 * from the stored base.
 */
#include "platform/ui/template_dialog.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMovie>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <algorithm>
#include <climits>

#include "platform/ui/menus.h"

namespace plat::ui {

namespace {

constexpr u32 kErrInvalidParameter = 87;
// Larger templates are taken for damaged data rather than built (no real dialog comes close).
constexpr int kMaxTemplateUnits = 4096;
// The two message codes applyInit() acts on; items with another code are skipped.
constexpr u32 kAddComboString = 0x403;
constexpr u32 kAddListString = 0x180;

// A push button whose face is left entirely to the hook once one is set; until then it looks like
// a normal button. Being a QPushButton, it also sends commands and answers Enter like one.
class OwnerDrawnButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  PaintHook hook;

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!hook) return QPushButton::paintEvent(event);
    QPainter painter(this);
    hook(painter, *this, rect());
  }
};

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Guards build() against values its code can't take: a control kind above kBrowser would match no
// case in makeControl() and leave it with a null widget.
bool validTemplate(const DialogTemplate& t) {
  if (t.kind > DialogKind::kOverlapped) return false;
  if (t.cx > kMaxTemplateUnits || t.cy > kMaxTemplateUnits) return false;
  for (const ControlTemplate& c : t.controls) {
    if (c.kind > ControlKind::kBrowser || c.cx < 0 || c.cy < 0) return false;
  }
  return true;
}

// The system's standard icons by their Windows ids.
QIcon systemIcon(QStyle* style, u32 id) {
  switch (id) {
    case 32512:
      return style->standardIcon(QStyle::SP_DesktopIcon);
    case 32513:
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case 32514:
      return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case 32515:
      return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case 32516:
      return style->standardIcon(QStyle::SP_MessageBoxInformation);
    default:
      return {};
  }
}

// Gives the horizontal part alone; callers add the vertical one. Centre wins when both style bits
// are set.
Qt::Alignment alignmentOf(u32 style) {
  if (style & ControlStyle::kCenter) return Qt::AlignHCenter;
  if (style & ControlStyle::kRight) return Qt::AlignRight;
  return Qt::AlignLeft;
}

// Looks at the focus policy alone, so a disabled or hidden control still counts.
bool takesFocus(const QWidget* w) { return w && w->focusPolicy() != Qt::NoFocus; }

}  // namespace

TemplateDialog::TemplateDialog(QWidget* parent) : QDialog(parent) {}
TemplateDialog::~TemplateDialog() = default;

u32 TemplateDialog::create(u32 id, const ResourceChain& chain) {
  DialogTemplate t;
  u32 rc = chain.dialog(id, t);
  return rc ? rc : create(t, chain);
}

u32 TemplateDialog::create(const DialogTemplate& tmpl, const ResourceChain& chain) {
  // A dialog can be built once. The flag is set late in build(), so a create() that failed on its
  // resources may be tried again.
  if (created_) return kErrInvalidParameter;
  if (!validTemplate(tmpl)) return kErrResDamaged;
  return build(tmpl, chain);
}

u32 TemplateDialog::build(const DialogTemplate& tmpl, const ResourceChain& chain) {
  // Whatever can fail is fetched before created_ is set and before the window is touched, so an
  // error return leaves no half-built dialog.
  MenuTemplate menu;
  if (tmpl.menu) {
    if (u32 rc = chain.menu(tmpl.menu, menu)) return rc;
  }
  DialogInit init;
  u32 initRc = chain.dialogInit(tmpl.id, init);
  // Having no init data is normal; damaged data stops the build.
  if (initRc && initRc != kErrResNotFound) return initRc;

  created_ = true;
  tmpl_ = tmpl;
  // units_ is derived from this font and scales the template coordinates below, so both must be
  // set before any size is computed or control made. The clamp turns a size of 0 into 1 and 200
  // into 72.
  QFont font = dialogFont(tmpl.fontFace, std::clamp<int>(tmpl.fontPoints, 1, 72));
  setFont(font);
  units_ = DialogUnits::of(font);

  switch (tmpl.kind) {
    case DialogKind::kChild:
      // With a parent this makes the dialog an embedded page: isWindow() is then false, which
      // turns off the closing on commands 1 and 2 and the Enter and Escape handling.
      setWindowFlags(Qt::Widget);
      break;
    case DialogKind::kOverlapped:
      setWindowFlags(Qt::Window);
      break;
    case DialogKind::kPopup:
      if (tmpl.appWindow) setWindowFlags(Qt::Window);
      break;
  }
  if (!tmpl.caption.empty()) setWindowTitle(qs(tmpl.caption));

  const int width = units_.x(tmpl.cx), height = units_.y(tmpl.cy);
  if (tmpl.menu) {
    menuBar_ = buildMenuBar(menu, this, [this](u32 id) { dispatchCommand(id); });
    // mapDialogRect() adds top_ to each y, so it must be known before the controls are made. With
    // a bar 22 pixels high, a control mapped to y 10 lands at 32.
    top_ = menuBar_->sizeHint().height();
    menuBar_->setGeometry(0, 0, width, top_);
  }

  int group = 0;
  for (size_t i = 0; i < tmpl.controls.size(); ++i) {
    const ControlTemplate& c = tmpl.controls[i];
    // A group flag opens a new radio group at its own control. The first control's flag is ignored
    // because group 0 is already open: radios A (flag), B, C (flag), D give A and B group 0, C and
    // D group 1.
    if ((c.style & ControlStyle::kGroup) && i > 0) ++group;
    makeControl(c, chain, group);
  }

  // Access keys of labels move to the next control that takes the focus.
  for (size_t i = 0; i < controls_.size(); ++i) {
    auto* label = qobject_cast<QLabel*>(controls_[i].widget);
    if (!label || controls_[i].kind != ControlKind::kStatic || !label->text().contains('&'))
      continue;
    bool given = false;
    for (size_t j = i + 1; j < controls_.size() && !given; ++j) {
      if (takesFocus(controls_[j].widget)) {
        label->setBuddy(controls_[j].widget);
        given = true;
      }
    }
    // Without a control to hand the key to, a label would draw its marker as a plain '&'.
    if (!given) {
      // A doubled marker stands for a real '&', so it is parked as character 1 while single
      // markers are removed: "&Save && quit" becomes "Save & quit".
      QString text = label->text();
      text.replace("&&", QString(QChar(1)));
      text.remove('&');
      text.replace(QChar(1), '&');
      label->setText(text);
    }
  }
  QWidget* previous = nullptr;
  for (const Control& c : controls_) {
    // Later siblings are stacked above earlier ones, so a group box that follows its contents in
    // the template would otherwise cover them and take their clicks.
    if (c.kind == ControlKind::kGroupBox) c.widget->lower();
    // An edit and the up-down joined to it are neighbouring entries with one widget; the second is
    // skipped so that a widget isn't ordered after itself.
    if (!takesFocus(c.widget) || c.widget == previous) continue;
    if (previous) setTabOrder(previous, c.widget);
    previous = c.widget;
  }
  // The controls are wired by now, so filling a combo box may send notifications while create() is
  // still running.
  if (initRc == 0) applyInit(init);

  // Keeps the space under the lowest control for fitHeight() to restore. QRect::bottom() is the
  // last pixel inside, hence the + 1. With top_ 20, height 200 and a lowest edge of 205 the margin
  // is 15; controls reaching past the bottom give 0.
  int lowest = 0;
  for (const Control& c : controls_) lowest = std::max(lowest, c.widget->geometry().bottom() + 1);
  bottomMargin_ = controls_.empty() ? 0 : std::max(0, top_ + height - lowest);
  if (tmpl.resizable)
    resize(width, top_ + height);
  else
    setFixedSize(width, top_ + height);
  return 0;
}

// Makes one widget, records it in controls_ and wires it. Initial text and values are set before
// wire(), so they send no notifications. Combo boxes and joined up-downs return early, since the
// shared ending would give them the wrong geometry or a second wiring.
QWidget* TemplateDialog::makeControl(const ControlTemplate& c, const ResourceChain& chain,
                                     int group) {
  const QRect r = mapDialogRect(c.x, c.y, c.cx, c.cy);
  const QString text = qs(c.text);
  QWidget* w = nullptr;
  switch (c.kind) {
    case ControlKind::kPush: {
      auto* b = new QPushButton(text, this);
      if (c.style & ControlStyle::kDefault) b->setDefault(true);
      w = b;
      break;
    }
    case ControlKind::kOwnerDrawn:
      w = new OwnerDrawnButton(text, this);
      break;
    case ControlKind::kCheck: {
      auto* b = new QCheckBox(text, this);
      b->setTristate(c.style & ControlStyle::kThreeState);
      w = b;
      break;
    }
    case ControlKind::kRadio: {
      auto* b = new QRadioButton(text, this);
      // The radio buttons share the dialog as parent, so without explicit groups Qt would allow
      // one checked button in the whole dialog. The first radio of a group number creates the
      // group.
      QButtonGroup*& g = groups_[group];
      if (!g) g = new QButtonGroup(this);
      g->addButton(b);
      w = b;
      break;
    }
    case ControlKind::kGroupBox:
      w = new QGroupBox(text, this);
      break;
    case ControlKind::kStatic: {
      auto* l = new QLabel(text, this);
      // Keeps template text that looks like markup from being shown as rich text.
      l->setTextFormat(Qt::PlainText);
      l->setWordWrap(true);
      l->setAlignment(alignmentOf(c.style) | Qt::AlignTop);
      w = l;
      break;
    }
    case ControlKind::kPicture: {
      auto* l = new QLabel(this);
      QPixmap pixmap;
      // The system flag wins over the icon flag when both are set. An unknown system id gives a
      // null icon, which leaves the label without a picture.
      if (c.style & (ControlStyle::kIconImage | ControlStyle::kSystemImage)) {
        const QIcon icon = (c.style & ControlStyle::kSystemImage) ? systemIcon(style(), c.image)
                                                                  : chain.icon(c.image);
        if (!icon.isNull()) {
          // The large image, as a picture control shows an icon.
          const QList<QSize> sizes = icon.availableSizes();
          // Sizes 16, 48 and 32 yield 48. An icon that lists no sizes, as scalable ones may, is
          // asked for 32 by 32.
          QSize size = sizes.isEmpty() ? QSize(32, 32) : sizes.front();
          for (const QSize& s : sizes)
            if (s.width() > size.width()) size = s;
          pixmap = icon.pixmap(size);
        }
      } else if (c.image) {
        pixmap = QPixmap::fromImage(chain.bitmap(c.image));
      }
      if (!pixmap.isNull()) l->setPixmap(pixmap);
      w = l;
      break;
    }
    case ControlKind::kLine: {
      auto* f = new QFrame(this);
      // The longer side gives the direction: 100 by 1 is horizontal, 1 by 50 vertical, and equal
      // sides count as horizontal.
      f->setFrameShape(c.cx >= c.cy ? QFrame::HLine : QFrame::VLine);
      f->setFrameShadow(QFrame::Sunken);
      w = f;
      break;
    }
    case ControlKind::kFrame: {
      auto* f = new QFrame(this);
      f->setFrameStyle(QFrame::Box | QFrame::Sunken);
      w = f;
      break;
    }
    case ControlKind::kEdit: {
      if (c.style & ControlStyle::kMultiLine) {
        auto* e = new QPlainTextEdit(text, this);
        e->setReadOnly(c.style & ControlStyle::kReadOnly);
        w = e;
      } else {
        auto* e = new QLineEdit(text, this);
        e->setReadOnly(c.style & ControlStyle::kReadOnly);
        e->setAlignment(alignmentOf(c.style) | Qt::AlignVCenter);
        if (c.style & ControlStyle::kPassword) e->setEchoMode(QLineEdit::Password);
        // The pattern also accepts empty text, so the field can be cleared. A validator restrains
        // typing, not setText().
        if (c.style & ControlStyle::kNumber)
          e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        w = e;
      }
      break;
    }
    case ControlKind::kListBox: {
      auto* l = new QListWidget(this);
      l->setSortingEnabled(c.style & ControlStyle::kSort);
      w = l;
      break;
    }
    case ControlKind::kComboBox:
    case ControlKind::kExtendedCombo: {
      auto* b = new QComboBox(this);
      // The template's height is that of the dropped list; the box keeps its own.
      b->setGeometry(r.x(), r.y(), r.width(), b->sizeHint().height());
      // Registered here because the shared ending would set the template's height again. Anything
      // added to that ending for other controls has to be repeated here.
      controls_.push_back({c.id, c.kind, b});
      wire(controls_.back());
      if (c.style & ControlStyle::kDisabled) b->setEnabled(false);
      if (c.style & ControlStyle::kHidden) b->setHidden(true);
      return b;
    }
    case ControlKind::kListView:
    case ControlKind::kTreeView: {
      // Both views use the same widget class; a list view is a flat tree with a header, so code
      // for either asks for a QTreeWidget.
      auto* t = new QTreeWidget(this);
      t->setColumnCount(1);
      if (c.kind == ControlKind::kListView) {
        t->setRootIsDecorated(false);
        t->setUniformRowHeights(true);
        t->setAllColumnsShowFocus(true);
        t->setHeaderHidden(false);
        // Without this the header would show Qt's default label, "1".
        t->headerItem()->setText(0, QString());
      } else {
        t->setHeaderHidden(true);
      }
      w = t;
      break;
    }
    case ControlKind::kTabControl:
      w = new QTabWidget(this);
      break;
    case ControlKind::kProgressBar: {
      auto* p = new QProgressBar(this);
      p->setRange(0, 100);
      p->setValue(0);
      p->setTextVisible(false);
      w = p;
      break;
    }
    case ControlKind::kUpDown: {
      auto* s = new QSpinBox(this);
      s->setRange(0, 100);
      // An up-down right after an edit joins it: one spin box over both areas.
      if (!controls_.empty() && controls_.back().kind == ControlKind::kEdit &&
          qobject_cast<QLineEdit*>(controls_.back().widget)) {
        // The edit's entry is pointed at the spin box, and the up-down gets an entry of its own
        // for the same widget, so either id finds it. Code that walks controls_ must expect this
        // widget twice in a row.
        Control& edit = controls_.back();
        QWidget* old = edit.widget;
        s->setGeometry(old->geometry().united(r));
        bool ok = false;
        // An edit holding "25" starts the spin box at 25 and "250" is limited to 100; text that is
        // no number leaves it at 0.
        int value = qobject_cast<QLineEdit*>(old)->text().toInt(&ok);
        if (ok) s->setValue(value);
        s->setEnabled(old->isEnabled());
        delete old;
        edit.widget = s;
        // The deleted edit took its connections with it. The spin box is wired once, under the
        // edit's id, so one change doesn't notify twice.
        wire(edit);
        controls_.push_back({c.id, c.kind, s});
        return s;
      }
      w = s;
      break;
    }
    case ControlKind::kIpAddress: {
      auto* e = new QLineEdit(this);
      // In the mask 0 is an optional digit and 9 a required one, so each of the four parts takes
      // one to three digits. The mask checks the shape, not the range.
      e->setInputMask(QStringLiteral("009.009.009.009;_"));
      w = e;
      break;
    }
    case ControlKind::kAnimation:
      w = new QLabel(this);
      break;
    case ControlKind::kBrowser: {
      auto* b = new QTextBrowser(this);
      // A clicked link doesn't load by itself; the browser just emits its anchor signal.
      b->setOpenLinks(false);
      w = b;
      break;
    }
  }
  w->setGeometry(r);
  if (c.kind == ControlKind::kPicture) {
    auto* l = static_cast<QLabel*>(w);
    // A picture keeps its template position but takes the size of its pixmap, so this must follow
    // setGeometry(). Without a pixmap the template's size stays.
    if (!l->pixmap().isNull()) w->resize(l->pixmap().size());
  }
  if (c.style & ControlStyle::kDisabled) w->setEnabled(false);
  if (c.style & ControlStyle::kHidden) w->setHidden(true);
  controls_.push_back({c.id, c.kind, w});
  wire(controls_.back());
  return w;
}

// Connects by widget class. The order of tests matters for buttons: a QPushButton is also a
// QAbstractButton, so testing the general class first would turn its commands into kClicked
// notifications.
void TemplateDialog::wire(const Control& c) {
  // The lambdas capture a copy of the id, because the reference into controls_ doesn't survive
  // growth or removal of entries.
  const u32 id = c.id;
  QWidget* w = c.widget;
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    connect(b, &QPushButton::clicked, this, [this, id] { dispatchCommand(id); });
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    connect(b, &QAbstractButton::clicked, this, [this, id] { fireNotify(id, kClicked); });
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    connect(e, &QLineEdit::textChanged, this, [this, id] { fireNotify(id, kChanged); });
  } else if (auto* e = qobject_cast<QTextBrowser*>(w)) {
    (void)e;
  } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
    connect(e, &QPlainTextEdit::textChanged, this, [this, id] { fireNotify(id, kChanged); });
  } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
    connect(s, &QSpinBox::valueChanged, this, [this, id] { fireNotify(id, kChanged); });
  } else if (auto* b = qobject_cast<QComboBox*>(w)) {
    // Picking an item in an editable combo box changes both its index and its text, so one action
    // can send both codes.
    connect(b, &QComboBox::currentIndexChanged, this,
            [this, id] { fireNotify(id, kSelectionChanged); });
    connect(b, &QComboBox::editTextChanged, this, [this, id] { fireNotify(id, kChanged); });
  } else if (auto* l = qobject_cast<QListWidget*>(w)) {
    connect(l, &QListWidget::currentRowChanged, this,
            [this, id] { fireNotify(id, kSelectionChanged); });
    connect(l, &QListWidget::itemActivated, this, [this, id] { fireNotify(id, kActivated); });
  } else if (auto* t = qobject_cast<QTreeWidget*>(w)) {
    connect(t, &QTreeWidget::currentItemChanged, this,
            [this, id] { fireNotify(id, kSelectionChanged); });
    connect(t, &QTreeWidget::itemActivated, this, [this, id] { fireNotify(id, kActivated); });
  } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
    connect(t, &QTabWidget::currentChanged, this,
            [this, id] { fireNotify(id, kSelectionChanged); });
  }
}

void TemplateDialog::applyInit(const DialogInit& init) {
  for (const DialogInitItem& item : init.items) {
    // Stored text can end in zero bytes, which would become part of the item; "Red" followed by a
    // zero is added as "Red". Items whose control is missing or of another class are passed over.
    std::string data = item.data;
    while (!data.empty() && data.back() == '\0') data.pop_back();
    if (item.message == kAddComboString) {
      if (auto* b = control<QComboBox>(item.control)) b->addItem(qs(data));
    } else if (item.message == kAddListString) {
      if (auto* l = control<QListWidget>(item.control)) l->addItem(qs(data));
    }
  }
}

// Depends on units_ and top_, so results are meaningful once build() has set both.
QRect TemplateDialog::mapDialogRect(int x, int y, int cx, int cy) const {
  return units_.rect(x, y, cx, cy).translated(0, top_);
}

// Leaves out the menu bar; a dialog with a menu is built top_ pixels higher than this.
QSize TemplateDialog::templateSize() const { return QSize(units_.x(tmpl_.cx), units_.y(tmpl_.cy)); }

// Returns the first entry when an id occurs twice. The pointer goes stale once controls_ grows or
// shrinks.
const TemplateDialog::Control* TemplateDialog::find(u32 id) const {
  for (const Control& c : controls_)
    if (c.id == id) return &c;
  return nullptr;
}

QWidget* TemplateDialog::control(u32 id) const {
  // Several controls may carry kControlNoId, so a lookup by it gives null rather than whichever
  // comes first.
  const Control* c = id == kControlNoId ? nullptr : find(id);
  return c ? c->widget : nullptr;
}

u32 TemplateDialog::controlId(const QWidget* widget) const {
  // For a spin box made from an edit and an up-down this gives the edit's id, whose entry comes
  // first.
  for (const Control& c : controls_)
    if (c.widget == widget) return c.id;
  return kControlNoId;
}

// Any radio button's id names its whole group.
QButtonGroup* TemplateDialog::radioGroup(u32 id) const {
  auto* b = control<QRadioButton>(id);
  return b ? b->group() : nullptr;
}

// An unknown id or a widget class not tested below gives an empty string, since qobject_cast
// passes null through.
std::string TemplateDialog::text(u32 id) const {
  QWidget* w = control(id);
  QString s;
  if (auto* e = qobject_cast<QLineEdit*>(w))
    s = e->text();
  else if (auto* e = qobject_cast<QPlainTextEdit*>(w))
    s = e->toPlainText();
  else if (auto* e = qobject_cast<QTextEdit*>(w))
    s = e->toPlainText();
  else if (auto* l = qobject_cast<QLabel*>(w))
    s = l->text();
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    s = b->text();
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    s = g->title();
  else if (auto* b = qobject_cast<QComboBox*>(w))
    s = b->currentText();
  else if (auto* sp = qobject_cast<QSpinBox*>(w))
    s = QString::number(sp->value());
  return s.toStdString();
}

// Changes made here go through the wired signals too, so a handler can receive notifications for
// text set by the program.
void TemplateDialog::setText(u32 id, const std::string& text) {
  QWidget* w = control(id);
  const QString s = qs(text);
  if (auto* e = qobject_cast<QLineEdit*>(w))
    e->setText(s);
  else if (auto* e = qobject_cast<QPlainTextEdit*>(w))
    e->setPlainText(s);
  else if (auto* e = qobject_cast<QTextEdit*>(w))
    e->setPlainText(s);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(s);
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(s);
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(s);
  else if (auto* b = qobject_cast<QComboBox*>(w)) {
    // A fixed list can't show foreign text, so the item with exactly this text is selected; when
    // there is none, findText() gives -1 and the selection is cleared.
    if (b->isEditable())
      b->setEditText(s);
    else
      b->setCurrentIndex(b->findText(s));
  } else if (auto* sp = qobject_cast<QSpinBox*>(w)) {
    // Text that isn't a number becomes 0, and the spin box then limits the value to its range.
    sp->setValue(s.toInt());
  }
}

void TemplateDialog::enable(u32 id, bool on) {
  if (QWidget* w = control(id)) w->setEnabled(on);
}

void TemplateDialog::setPaintHook(u32 id, PaintHook hook) {
  // OwnerDrawnButton has no Q_OBJECT macro, so qobject_cast can't be used for it. Other controls
  // ignore the hook.
  if (auto* b = dynamic_cast<OwnerDrawnButton*>(control(id))) {
    b->hook = std::move(hook);
    b->update();
  }
}

bool TemplateDialog::playAnimation(u32 id, const QByteArray& gif) {
  const Control* c = find(id);
  if (!c || c->kind != ControlKind::kAnimation) return false;
  auto* label = static_cast<QLabel*>(c->widget);
  // The movie reads its frames from the buffer while it plays, so both are made children of the
  // label and live as long as it does.
  auto* buffer = new QBuffer(label);
  buffer->setData(gif);
  buffer->open(QIODevice::ReadOnly);
  auto* movie = new QMovie(buffer, QByteArray(), label);
  if (!movie->isValid()) {
    // The movie goes first because it still refers to the buffer.
    delete movie;
    delete buffer;
    return false;
  }
  // Reached after the new data proved valid, so a bad GIF leaves the current animation running.
  if (QMovie* old = label->movie()) old->stop();
  label->setMovie(movie);
  movie->start();
  return true;
}

// The exchange methods store the pointer, not the value, so the variable must stay alive for as
// long as updateData() may be called.
void TemplateDialog::exchangeText(u32 id, std::string* v) {
  exchange_.push_back({Exchange::kText, id, v});
}
void TemplateDialog::exchangeCheck(u32 id, int* v) {
  exchange_.push_back({Exchange::kCheck, id, v});
}
void TemplateDialog::exchangeRadio(u32 id, int* v) {
  exchange_.push_back({Exchange::kRadio, id, v});
}
void TemplateDialog::exchangeCombo(u32 id, int* v) {
  exchange_.push_back({Exchange::kCombo, id, v});
}
void TemplateDialog::exchangeComboText(u32 id, std::string* v) {
  exchange_.push_back({Exchange::kComboText, id, v});
}
void TemplateDialog::exchangeList(u32 id, int* v) { exchange_.push_back({Exchange::kList, id, v}); }

bool TemplateDialog::updateData(bool save) {
  bool ok = true;
  // exchangeOne() stands before the && so that a failed entry doesn't keep the later ones from
  // being copied.
  for (const ExchangeEntry& e : exchange_) ok = exchangeOne(e, save) && ok;
  return ok;
}

// Copies one value, from control to variable when saving and back otherwise. It fails if the
// control is missing or of the wrong class. Of s and n one is null; each case uses the type its
// registering method stored.
bool TemplateDialog::exchangeOne(const ExchangeEntry& e, bool save) {
  QWidget* w = control(e.id);
  if (!w) return false;
  std::string* s =
      std::holds_alternative<std::string*>(e.var) ? std::get<std::string*>(e.var) : nullptr;
  int* n = std::holds_alternative<int*>(e.var) ? std::get<int*>(e.var) : nullptr;
  switch (e.what) {
    case Exchange::kText:
      if (save)
        *s = text(e.id);
      else
        setText(e.id, *s);
      return true;
    case Exchange::kCheck: {
      auto* b = qobject_cast<QAbstractButton*>(w);
      if (!b || !b->isCheckable()) return false;
      auto* box = qobject_cast<QCheckBox*>(w);
      if (save) {
        // The values are 0 for clear, 1 for checked and 2 for partly checked. On the way back, a 2
        // given to a box with two states checks it.
        const bool partly = box && box->checkState() == Qt::PartiallyChecked;
        *n = partly ? 2 : b->isChecked() ? 1 : 0;
      } else if (box) {
        box->setCheckState(*n == 2 && box->isTristate() ? Qt::PartiallyChecked
                           : *n                         ? Qt::Checked
                                                        : Qt::Unchecked);
      } else {
        b->setChecked(*n != 0);
      }
      return true;
    }
    case Exchange::kRadio: {
      QButtonGroup* g = radioGroup(e.id);
      if (!g) return false;
      // The value is a position in the group, not an id: with the second of three buttons checked
      // it is 1, and with none checked it is -1.
      const QList<QAbstractButton*> buttons = g->buttons();
      if (save) {
        *n = static_cast<int>(buttons.indexOf(g->checkedButton()));
      } else if (*n >= 0 && *n < buttons.size()) {
        buttons[*n]->setChecked(true);
      } else {
        // An exclusive group won't let its checked button be cleared, so exclusivity is lifted
        // while an out-of-range value such as -1 clears them.
        g->setExclusive(false);
        for (QAbstractButton* b : buttons) b->setChecked(false);
        g->setExclusive(true);
      }
      return true;
    }
    case Exchange::kCombo:
    case Exchange::kComboText: {
      auto* b = qobject_cast<QComboBox*>(w);
      if (!b) return false;
      if (e.what == Exchange::kComboText) {
        if (save)
          *s = b->currentText().toStdString();
        else
          setText(e.id, *s);
      } else if (save) {
        *n = b->currentIndex();
      } else {
        // Index 3 in a box of three items becomes -1, which means no selection.
        b->setCurrentIndex(*n >= 0 && *n < b->count() ? *n : -1);
      }
      return true;
    }
    case Exchange::kList: {
      auto* l = qobject_cast<QListWidget*>(w);
      if (!l) return false;
      if (save)
        *n = l->currentRow();
      else
        l->setCurrentRow(*n >= 0 && *n < l->count() ? *n : -1);
      return true;
    }
  }
  return false;
}

void TemplateDialog::removeControls(std::span<const u32> ids) {
  QRect band;
  for (u32 id : ids) {
    // This id is shared by unnumbered controls, so removing by it would take them all.
    if (id == kControlNoId) continue;
    for (auto it = controls_.begin(); it != controls_.end();) {
      if (it->id != id) {
        ++it;
        continue;
      }
      QWidget* w = it->widget;
      it = controls_.erase(it);
      // An up-down shares its edit's widget: the widget goes when neither id is left.
      if (std::any_of(controls_.begin(), controls_.end(),
                      [w](const Control& c) { return c.widget == w; }))
        continue;
      band = band.united(w->geometry());
      // Anchors hold plain widget pointers, so the entry must go before the widget does.
      std::erase_if(anchored_, [w](const Anchored& a) { return a.widget == w; });
      w->hide();
      // Deletion waits for the event loop, which lets a control's own signal handler remove it;
      // hide() takes it off the screen meanwhile.
      w->deleteLater();
    }
    // A leftover entry would make each later updateData() report failure.
    std::erase_if(exchange_, [id](const ExchangeEntry& e) { return e.id == id; });
  }
  closeBand(band);
}

// Closes the space as removeControls() does, but the controls stay, so their ids and exchange
// entries still work.
void TemplateDialog::hideClosingBand(std::span<const u32> ids) {
  QRect band;
  for (u32 id : ids) {
    QWidget* w = control(id);
    // Skipping hidden controls keeps a repeated call from closing the same space twice.
    if (!w || w->isHidden()) continue;
    band = band.united(w->geometry());
    w->hide();
  }
  closeBand(band);
}

void TemplateDialog::closeBand(const QRect& band) {
  if (band.isEmpty()) return;
  // The band goes together with the gap above it, so the controls below keep their spacing.
  const int top = band.top(), bottom = band.bottom() + 1;
  // Looks for the lowest edge above the band and the highest top below it. Edges are one past the
  // last pixel, so a control ending exactly where the band starts counts as above.
  int above = INT_MIN, next = INT_MAX;
  for (const Control& c : controls_) {
    const QRect g = c.widget->geometry();
    if (g.bottom() + 1 <= top) above = std::max(above, g.bottom() + 1);
    if (g.top() >= bottom) next = std::min(next, g.top());
  }
  // For a band from 100 to 130 with a control above ending at 90, delta is 40, and a control at
  // 140 moves to 100, still 10 below its new neighbour. With nothing above, the next control moves
  // up to the band's top; with nothing on either side, the band's own height is used.
  const int delta = above != INT_MIN ? bottom - above : next != INT_MAX ? next - top : bottom - top;
  QWidget* done = nullptr;
  for (const Control& c : controls_) {
    // Without the skip, the shared widget would be shifted twice.
    if (c.widget == done) continue;  // an up-down and its edit
    done = c.widget;
    QRect g = c.widget->geometry();
    // What lies below moves up. A control reaching past the band on both sides, such as a
    // surrounding group box, gets shorter instead. The window keeps its height until fitHeight()
    // is called.
    if (g.top() >= bottom)
      g.translate(0, -delta);
    else if (g.top() < top && g.bottom() + 1 > bottom)
      g.setHeight(std::max(0, g.height() - delta));
    c.widget->setGeometry(g);
  }
  rebaseAnchors();
}

// Fits the window to the lowest control that isn't hidden, plus the margin build() recorded: an
// edge at 150 and a margin of 15 give 165. With no such control the height stays.
void TemplateDialog::fitHeight() {
  int lowest = -1;
  for (const Control& c : controls_)
    if (!c.widget->isHidden()) lowest = std::max(lowest, c.widget->geometry().bottom() + 1);
  if (lowest < 0) return;
  const int height = lowest + bottomMargin_;
  if (tmpl_.resizable) {
    resize(width(), height);
  } else {
    setFixedHeight(height);
  }
  rebaseAnchors();
}

void TemplateDialog::setAnchor(u32 id, unsigned anchors) {
  QWidget* w = control(id);
  if (!w) return;
  // A second call for the same control replaces its anchors. The current layout then becomes the
  // new base for all anchored controls.
  std::erase_if(anchored_, [w](const Anchored& a) { return a.widget == w; });
  anchored_.push_back({w, anchors, w->geometry()});
  rebaseAnchors();
}

// The rectangles and the window size must be taken together; if one were older than the other, the
// next resize would make the controls jump.
void TemplateDialog::rebaseAnchors() {
  for (Anchored& a : anchored_) a.base = a.widget->geometry();
  anchorBase_ = size();
}

void TemplateDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (menuBar_) menuBar_->resize(width(), menuBar_->height());
  // Works from the base rather than the present geometry, so a control squeezed to zero width
  // regains its size. For a window grown from 300 to 340, dx is 40: a control anchored right moves
  // by 40, one anchored left and right grows by 40, and one without the right anchor keeps its x
  // and width.
  const int dx = width() - anchorBase_.width(), dy = height() - anchorBase_.height();
  for (const Anchored& a : anchored_) {
    QRect g = a.base;
    if (a.anchors & kAnchorRight) {
      if (a.anchors & kAnchorLeft)
        g.setWidth(std::max(0, g.width() + dx));
      else
        g.translate(dx, 0);
    }
    if (a.anchors & kAnchorBottom) {
      if (a.anchors & kAnchorTop)
        g.setHeight(std::max(0, g.height() + dy));
      else
        g.translate(0, dy);
    }
    a.widget->setGeometry(g);
  }
}

void TemplateDialog::dispatchCommand(u32 id) {
  // The handler comes first, and true from it means the command is dealt with. Otherwise 1 accepts
  // and 2 rejects, but just for a window with closeOnStandard_ set.
  if (onCommand(id)) return;
  if (!closeOnStandard_ || !isWindow()) return;
  if (id == 1)
    accept();
  else if (id == 2)
    reject();
}

bool TemplateDialog::onCommand(u32 id) {
  emit command(id);
  // False lets dispatchCommand() go on to the standard closing after the signal's direct slots
  // have run.
  return false;
}

bool TemplateDialog::onNotify(u32 id, int code) {
  emit notify(id, code);
  return false;
}

// The result is dropped, as there is no standard action for it to hold back.
void TemplateDialog::fireNotify(u32 id, int code) { onNotify(id, code); }

void TemplateDialog::keyPressEvent(QKeyEvent* event) {
  // A page or panel leaves Enter and Escape to the window around it.
  if (!isWindow()) return QWidget::keyPressEvent(event);
  // Enter on the number pad carries the keypad modifier; masking it out makes both Enter keys
  // alike.
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier && event->key() == Qt::Key_Escape) {
    dispatchCommand(2);
    return;
  }
  if (mods == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // A focused push button wins over the default one. Failing that, the first default button that
    // is shown and enabled is taken, and without one Enter means command 1. A focused button that
    // is disabled swallows the key.
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (!button || !isAncestorOf(button)) {
      button = nullptr;
      for (const Control& c : controls_) {
        auto* b = qobject_cast<QPushButton*>(c.widget);
        if (b && b->isDefault() && b->isVisibleTo(this) && b->isEnabled()) {
          button = b;
          break;
        }
      }
    }
    if (button && button->isEnabled())
      button->click();
    else if (!button)
      dispatchCommand(1);
    return;
  }
  QDialog::keyPressEvent(event);
}

void TemplateDialog::closeEvent(QCloseEvent* event) {
  // The window's close button is Cancel; the handler of command 2 decides.
  if (isVisible() && isWindow()) {
    // Ignored first, so the window stays open if onCommand() takes command 2 for itself. A dialog
    // that is already hidden, or a page, goes to QDialog's handler.
    event->ignore();
    dispatchCommand(2);
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace plat::ui
