#include "platform/ui/qt_backend.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <poll.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/layout.h"
#include "platform/ui/screen.h"

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string U(const QString& text) { return text.toUtf8().toStdString(); }

QImage ToImage(const TPicture& picture) {
  QImage image(picture.Width, picture.Height, QImage::Format_ARGB32);
  for (int32_t y = 0; y < picture.Height; ++y)
    for (int32_t x = 0; x < picture.Width; ++x)
      image.setPixel(x, y, picture.Pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.Width) + static_cast<size_t>(x)]);
  return image;
}

QString ColorName(uint32_t rgb) { return QString("#%1").arg(rgb & 0xFFFFFF, 6, 16, QChar('0')); }

// Keys the model decides about; everything else stays with the focused widget.
std::optional<uint16_t> ModelKey(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    default:
      break;
  }
  if ((event.modifiers() & Qt::AltModifier) && event.key() < 128 && std::isalnum(event.key()))
    return static_cast<uint16_t>(event.key());
  return std::nullopt;
}

// Input handling inside a Qt event: nothing may escape into Qt.
void QtInput(const std::function<void()>& handler) {
  try {
    RunInputHandler(handler);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unhandled error: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "unhandled error\n");
  }
}

// The window's focused control is marked (the style's focus frame) from now on, so that a
// keyboard user sees what Enter or Space will press. Qt marks it only after the focus has moved
// by Tab inside Qt, and drops the mark as a window is shown: asked again as the window becomes
// active.
void MarkFocus(QWidget& window) {
  if (window.testAttribute(Qt::WA_KeyboardFocusChange)) return;
  window.setAttribute(Qt::WA_KeyboardFocusChange);
  if (QWidget* focused = window.focusWidget()) focused->update();  // drawn without the mark so far
}

// A message box whose focused button is marked, as in the forms.
class TMarkedMessageBox : public QMessageBox {
 protected:
  bool event(QEvent* event) override {
    const bool handled = QMessageBox::event(event);
    if (event->type() == QEvent::WindowActivate) MarkFocus(*this);
    return handled;
  }
};

}  // namespace

// The window of one form and the widgets of its controls.
class TQtBackend::FormView : public QWidget {
 public:
  FormView(TQtBackend::Impl& backend, TForm& form);
  TForm& form() { return form_; }
  QWidget* WidgetOf(TControl* control) const {
    auto found = widgets_.find(control);
    return found == widgets_.end() ? nullptr : found->second;
  }
  TControl* ControlOf(QWidget* widget) const {
    for (const auto& [control, w] : widgets_)
      if (w == widget) return control;
    return nullptr;
  }
  void Sync();
  // Sync with the style's polish and every posted layout request applied: the window has its
  // final size, as it must before it is first shown.
  void SyncSettled();
  void ScheduleSync();
  // Gives the model's focused control the keyboard focus of the window, marked (MarkFocus).
  void ApplyFocus();
  bool syncing() const { return syncing_; }
  // The form is going away: nothing of the view may reach it any more.
  void Detach() { detached_ = true; }
  bool detached() const { return detached_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* Build(TControl* control, QWidget* parent);
  void SyncControl(TControl* control, QWidget* widget);
  // The control's own font (over the form's) on the label that shows its text.
  void ApplyFont(const TControlFont& font, QLabel* label);
  // Captions beside the controls of one group share one width, so the controls line up.
  void AlignCaptions();

  TQtBackend::Impl& backend_;
  TForm& form_;
  QVBoxLayout* root_ = nullptr;
  std::map<TControl*, QWidget*> widgets_;
  std::map<TControl*, QLabel*> captions_;
  bool syncScheduled_ = false, syncing_ = false, detached_ = false;
};

class TQtBackend::Impl : public QObject {
 public:
  std::map<TForm*, FormView*> views;
  std::vector<QEventLoop*> modalLoops;
  bool overrideCursor = false;
  QTimer idle;
  std::chrono::steady_clock::time_point lastProcessEvents{};

  FormView* ViewOf(TControl& control) {
    TForm* form = control.ParentForm();
    if (!form) return nullptr;
    auto found = views.find(form);
    return found == views.end() ? nullptr : found->second;
  }

  // Keys for the model, and the focus as the user moves it with the mouse.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    auto* view = dynamic_cast<FormView*>(widget->window());
    if (!view) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    std::optional<uint16_t> key = ModelKey(*keyEvent);
    if (!key) return false;
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();  // the key comes to us as a key press, not as a shortcut
      return true;
    }
    TShiftState shift;
    shift.Shift = keyEvent->key() == Qt::Key_Backtab || (keyEvent->modifiers() & Qt::ShiftModifier);
    shift.Alt = keyEvent->modifiers() & Qt::AltModifier;
    shift.Ctrl = keyEvent->modifiers() & Qt::ControlModifier;
    TForm& form = view->form();
    QtInput([&] { form.KeyDown(*key, shift); });
    Idle();
    return true;
  }

  void FocusMoved(QWidget*, QWidget* now) {
    if (!now) return;
    auto* view = dynamic_cast<FormView*>(now->window());
    if (!view || view->syncing() || view->detached()) return;
    for (QWidget* w = now; w && w != view; w = w->parentWidget())
      if (auto* control = dynamic_cast<TWinControl*>(view->ControlOf(w))) {
        QtInput([&] { view->form().SetActiveControl(control); });
        return;
      }
  }

  void Idle() {
    for (auto& [form, view] : std::map<TForm*, FormView*>(views))
      if (form->Shown()) QtInput([form = form] { form->UpdateActions(); });
  }
};

TQtBackend::FormView::FormView(TQtBackend::Impl& backend, TForm& form)
    : QWidget(nullptr, Qt::Dialog), backend_(backend), form_(form) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  if (form.BorderStyle() == TFormBorderStyle::bsDialog)
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   (form.SystemButtons() ? Qt::WindowCloseButtonHint : Qt::WindowType(0)));
  const TFontSpec& font = Application()->DefaultFont;
  setFont(QFont(Q(font.Name), font.Size));
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(form.BorderWidth(), form.BorderWidth(), form.BorderWidth(), form.BorderWidth());
  for (TControl* child : form.Controls())
    if (QWidget* w = Build(child, this)) root_->addWidget(w);
  if (form.AutoSize()) root_->setSizeConstraint(QLayout::SetFixedSize);
  Sync();
}

QWidget* TQtBackend::FormView::Build(TControl* control, QWidget* parent) {
  QWidget* widget = nullptr;
  if (auto* item = dynamic_cast<TLayoutItem*>(control)) {
    widget = new QWidget(parent);
    QBoxLayout* box = item->CaptionPosition() == TLayoutCaptionPosition::clTop
                          ? static_cast<QBoxLayout*>(new QVBoxLayout(widget))
                          : static_cast<QBoxLayout*>(new QHBoxLayout(widget));
    box->setContentsMargins(item->Indent(), 0, 0, 0);
    box->setSpacing(item->CaptionPosition() == TLayoutCaptionPosition::clTop ? 2 : 6);
    auto* caption = new QLabel(widget);
    captions_[control] = caption;
    box->addWidget(caption);
    const Qt::Alignment align = item->AlignHorz() == TLayoutAlignHorz::ahLeft    ? Qt::AlignLeft
                                : item->AlignHorz() == TLayoutAlignHorz::ahRight ? Qt::AlignRight
                                                                                 : Qt::Alignment();
    for (TControl* child : item->Controls())
      if (QWidget* w = Build(child, widget)) {
        box->addWidget(w, 1, align);
        caption->setBuddy(w);
      }
  } else if (auto* group = dynamic_cast<TLayoutGroup*>(control)) {
    // Groups show neither a caption nor a frame.
    QWidget* frame = new QWidget(parent);
    QBoxLayout* box = group->Direction() == TLayoutDirection::ldHorizontal
                          ? static_cast<QBoxLayout*>(new QHBoxLayout(frame))
                          : static_cast<QBoxLayout*>(new QVBoxLayout(frame));
    box->setContentsMargins(0, 0, 0, 0);
    const bool row = group->Direction() == TLayoutDirection::ldHorizontal;
    if (row && group->AlignHorz() != TLayoutAlignHorz::ahLeft) box->addStretch(1);
    for (TControl* child : group->Controls())
      if (QWidget* w = Build(child, frame)) box->addWidget(w);
    if (row && group->AlignHorz() != TLayoutAlignHorz::ahRight) box->addStretch(1);
    widget = frame;
  } else if (dynamic_cast<TLayoutContainer*>(control)) {
    widget = new QWidget(parent);
    auto* box = new QVBoxLayout(widget);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    for (TControl* child : static_cast<TWinControl*>(control)->Controls())
      if (QWidget* w = Build(child, widget)) box->addWidget(w);
  } else if (auto* edit = dynamic_cast<TEdit*>(control)) {
    auto* line = new QLineEdit(parent);
    QObject::connect(line, &QLineEdit::textEdited, line, [this, edit, line](const QString& text) {
      bool accepted = false;
      QtInput([&] { accepted = edit->UserEdit(U(text)); });
      if (!accepted) {
        int cursor = line->cursorPosition();
        line->setText(Q(edit->Text()));
        line->setCursorPosition(std::max(0, cursor - 1));
      } else if (Q(edit->Text()) != text) {
        int cursor = line->cursorPosition();
        line->setText(Q(edit->Text()));
        line->setCursorPosition(cursor);
      }
      backend_.Idle();
    });
    widget = line;
  } else if (auto* button = dynamic_cast<TButton*>(control)) {
    auto* push = new QPushButton(parent);
    push->setAutoDefault(false);
    QObject::connect(push, &QPushButton::clicked, push, [this, button] {
      QtInput([&] {
        button->SetFocus();
        button->Click();
      });
      backend_.Idle();
    });
    widget = push;
  } else if (auto* box = dynamic_cast<TCheckBox*>(control)) {
    auto* check = new QCheckBox(parent);
    QObject::connect(check, &QCheckBox::clicked, check, [this, box, check] {
      QtInput([&] { box->Toggle(); });
      check->setChecked(box->Checked());
      backend_.Idle();
    });
    widget = check;
  } else if (auto* radio = dynamic_cast<TRadioButton*>(control)) {
    auto* r = new QRadioButton(parent);
    r->setAutoExclusive(false);
    QObject::connect(r, &QRadioButton::clicked, r, [this, radio] {
      QtInput([&] { radio->SetChecked(true); });
      backend_.Idle();
    });
    widget = r;
  } else if (dynamic_cast<TProgressBar*>(control)) {
    auto* bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    bar->setFixedHeight(14);
    widget = bar;
  } else if (dynamic_cast<TImage*>(control)) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    widget = label;
  } else if (dynamic_cast<TLabel*>(control)) {
    widget = new QLabel(parent);
  }
  if (widget) widgets_[control] = widget;
  return widget;
}

void TQtBackend::FormView::ScheduleSync() {
  if (syncScheduled_) return;
  syncScheduled_ = true;
  QTimer::singleShot(0, this, [this] { Sync(); });
}

void TQtBackend::FormView::Sync() {
  syncScheduled_ = false;
  if (detached_) return;
  syncing_ = true;
  setWindowTitle(Q(form_.Caption()));
  for (const auto& [control, widget] : widgets_) SyncControl(control, widget);
  AlignCaptions();
  // Fonts and texts changed above: the layout takes their sizes before the window is sized.
  root_->invalidate();
  root_->activate();
  ApplyFocus();
  if (form_.AutoSize()) adjustSize();
  syncing_ = false;
}

void TQtBackend::FormView::SyncSettled() {
  Sync();
  ensurePolished();  // fonts and style sheets of the children decide their sizes
  // The layouts of a hidden window drop the requests that would pass a changed size on to the
  // layout around them: each is settled here, every widget after all the widgets inside it.
  const QList<QWidget*> inner = findChildren<QWidget*>();
  for (auto widget = inner.rbegin(); widget != inner.rend(); ++widget)
    if (QLayout* layout = (*widget)->layout()) {
      layout->invalidate();
      layout->activate();
    }
  Sync();
}

bool TQtBackend::FormView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::WindowActivate) MarkFocus(*this);
  return handled;
}

void TQtBackend::FormView::ApplyFocus() {
  const bool wasSyncing = syncing_;
  syncing_ = true;
  MarkFocus(*this);
  TWinControl* active = form_.ActiveControl();
  if (QWidget* focus = WidgetOf(active); focus && focus->isEnabled() && focus->focusPolicy() != Qt::NoFocus)
    focus->setFocus(Qt::OtherFocusReason);
  syncing_ = wasSyncing;
}

void TQtBackend::FormView::AlignCaptions() {
  std::map<TControl*, std::vector<QLabel*>> byGroup;
  for (const auto& [control, label] : captions_) {
    auto* item = static_cast<TLayoutItem*>(control);
    if (item->CaptionPosition() == TLayoutCaptionPosition::clLeft && !item->Caption().empty())
      byGroup[item->Parent()].push_back(label);
  }
  for (auto& [group, labels] : byGroup) {
    int width = 0;
    for (QLabel* label : labels) width = std::max(width, label->sizeHint().width());
    for (QLabel* label : labels) label->setMinimumWidth(width);
  }
}

void TQtBackend::FormView::ApplyFont(const TControlFont& font, QLabel* label) {
  QFont qfont = this->font();
  if (!font.Name.empty()) qfont.setFamily(Q(font.Name));
  if (font.Size > 0) qfont.setPointSize(font.Size);
  qfont.setBold(font.Bold);
  if (label->font() != qfont) label->setFont(qfont);
  const QString style = font.Color ? QString("color: %1;").arg(ColorName(font.Color)) : QString();
  if (label->styleSheet() != style) label->setStyleSheet(style);
}

void TQtBackend::FormView::SyncControl(TControl* control, QWidget* widget) {
  widget->setVisible(control->Visible());
  widget->setEnabled(control->Enabled());
  widget->setToolTip(form_.ShowHint() ? Q(control->Hint()) : QString());
  if (control->HasExplicitSize()) {
    if (control->Width() > 0) widget->setFixedWidth(control->Width());
    if (control->Height() > 0) widget->setFixedHeight(control->Height());
  }
  if (auto caption = captions_.find(control); caption != captions_.end()) {
    caption->second->setText(Q(control->Caption()));
    caption->second->setVisible(!control->Caption().empty());
    ApplyFont(control->Font(), caption->second);
  }
  auto* win = dynamic_cast<TWinControl*>(control);
  // A progress bar shows, it takes no input: a click on it leaves the focus where it was.
  if (win && !dynamic_cast<TLayoutContainer*>(control) && !dynamic_cast<TProgressBar*>(control))
    widget->setFocusPolicy(win->TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
  if (auto* edit = dynamic_cast<TEdit*>(control)) {
    auto* line = static_cast<QLineEdit*>(widget);
    line->setEchoMode(edit->PasswordChar() ? QLineEdit::Password : QLineEdit::Normal);
    QString style = edit->PasswordChar()
                        ? QString("lineedit-password-character: %1;").arg(static_cast<int>(edit->PasswordChar()))
                        : QString();
    if (line->styleSheet() != style) line->setStyleSheet(style);
    if (line->text() != Q(edit->Text())) line->setText(Q(edit->Text()));
  } else if (auto* button = dynamic_cast<TButton*>(control)) {
    auto* push = static_cast<QPushButton*>(widget);
    push->setText(Q(button->Caption()));
    if (const TPicture* glyph = button->Glyph(); glyph && !glyph->Empty())
      push->setIcon(QIcon(QPixmap::fromImage(ToImage(*glyph))));
  } else if (auto* box = dynamic_cast<TCheckBox*>(control)) {
    auto* check = static_cast<QCheckBox*>(widget);
    check->setText(Q(box->Caption()));
    check->setChecked(box->Checked());
  } else if (auto* radio = dynamic_cast<TRadioButton*>(control)) {
    auto* r = static_cast<QRadioButton*>(widget);
    r->setText(Q(radio->Caption()));
    r->setChecked(radio->Checked());
  } else if (auto* progress = dynamic_cast<TProgressBar*>(control)) {
    auto* bar = static_cast<QProgressBar*>(widget);
    bar->setRange(progress->Min(), progress->Max());
    bar->setValue(progress->Position());
    QString style = QString("QProgressBar { border: 1px solid #a0a0a0; border-radius: 2px; background: white; }"
                            "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                            "stop:0 %1, stop:1 %2); }")
                        .arg(ColorName(progress->BeginColor()), ColorName(progress->EndColor()));
    // Setting a style sheet re-polishes the widget: only when it changes.
    if (bar->styleSheet() != style) bar->setStyleSheet(style);
  } else if (auto* image = dynamic_cast<TImage*>(control)) {
    auto* label = static_cast<QLabel*>(widget);
    if (!image->Picture().Empty()) label->setPixmap(QPixmap::fromImage(ToImage(image->Picture())));
  } else if (auto* label = dynamic_cast<TLabel*>(control)) {
    auto* text = static_cast<QLabel*>(widget);
    text->setText(Q(label->Caption()));
    text->setWordWrap(label->WordWrap());
    ApplyFont(label->Font(), text);
    // A wrapped label of a given width is as tall as its lines: the box layouts of an auto-sized
    // window do not ask a label for its height at a width.
    if (label->WordWrap() && label->HasExplicitSize() && label->Width() > 0 && label->Height() <= 0)
      text->setFixedHeight(text->heightForWidth(label->Width()));
  }
}

void TQtBackend::FormView::closeEvent(QCloseEvent* event) {
  // The title bar's close box: the model decides; its FormHidden hides this window.
  event->ignore();
  if (detached_) return;
  QtInput([&] { form_.Close(); });
  backend_.Idle();
}

TQtBackend::TQtBackend() : impl_(std::make_unique<Impl>()) {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    Screen().SetPixelsPerInch(static_cast<int32_t>(std::lround(screen->logicalDotsPerInch())));
  qApp->installEventFilter(impl_.get());
  QObject::connect(qApp, &QApplication::focusChanged, impl_.get(),
                   [impl = impl_.get()](QWidget* old, QWidget* now) { impl->FocusMoved(old, now); });
  // Actions follow state that changes outside input events too (a connection that closes).
  impl_->idle.setInterval(200);
  QObject::connect(&impl_->idle, &QTimer::timeout, impl_.get(), [impl = impl_.get()] { impl->Idle(); });
  impl_->idle.start();
  SetWidgetBackend(this);
}

TQtBackend::~TQtBackend() {
  SetWidgetBackend(nullptr);
  if (impl_->overrideCursor) QApplication::restoreOverrideCursor();
  for (auto& [form, view] : impl_->views) delete view;
}

void TQtBackend::FormShown(TForm& form) {
  FormView*& view = impl_->views[&form];
  if (!view) view = new FormView(*impl_, form);
  view->SyncSettled();
  view->show();
  if (form.Position() == TPosition::poScreenCenter) {
    if (QScreen* screen = view->screen()) {
      QRect area = screen->availableGeometry();
      view->move(area.center() - QPoint(view->width() / 2, view->height() / 2));
    }
  }
  view->raise();
  view->activateWindow();
}

void TQtBackend::FormHidden(TForm& form) {
  if (auto found = impl_->views.find(&form); found != impl_->views.end()) found->second->hide();
  for (QEventLoop* loop : impl_->modalLoops) loop->quit();
}

void TQtBackend::FormDestroyed(TForm& form) {
  if (auto found = impl_->views.find(&form); found != impl_->views.end()) {
    found->second->Detach();
    found->second->hide();
    found->second->deleteLater();
    impl_->views.erase(found);
  }
}

void TQtBackend::ControlChanged(TControl& control) {
  if (FormView* view = impl_->ViewOf(control)) view->ScheduleSync();
  if (auto* form = dynamic_cast<TForm*>(&control); form && form->ModalResult() != mrNone)
    for (QEventLoop* loop : impl_->modalLoops) loop->quit();
}

void TQtBackend::FocusChanged(TForm& form) {
  // At once: the keys that follow a Tab in the same burst of input go to the control it chose.
  if (auto found = impl_->views.find(&form); found != impl_->views.end()) {
    if (!found->second->detached()) found->second->ApplyFocus();
    found->second->ScheduleSync();
  }
}

void TQtBackend::CursorChanged(TCursor cursor) {
  bool busy = cursor == crSQLWait || cursor == crHourGlass;
  if (busy && !impl_->overrideCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!busy && impl_->overrideCursor) QApplication::restoreOverrideCursor();
  impl_->overrideCursor = busy;
}

int TQtBackend::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  if (QGuiApplication::platformName() == "offscreen") {
    // Nobody can see or answer a box here: the text goes to the error output, the answer is
    // the box's first button.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return (flags & 0xF) == MB_YESNO ? IDYES : IDOK;
  }
  TMarkedMessageBox box;
  box.setWindowTitle(Q(caption));
  box.setText(Q(text));
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (flags & 0xF) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
  }
}

void TQtBackend::RunModal(TForm& form) {
  QEventLoop loop;
  impl_->modalLoops.push_back(&loop);
  if (auto found = impl_->views.find(&form); found != impl_->views.end())
    found->second->setWindowModality(Qt::ApplicationModal);
  while (form.Shown() && form.ModalResult() == mrNone) loop.exec();
  std::erase(impl_->modalLoops, &loop);
}

void TQtBackend::ActivateForm(TForm& form) {
  if (auto found = impl_->views.find(&form); found != impl_->views.end()) {
    found->second->showNormal();
    found->second->raise();
    found->second->activateWindow();
  }
}

void TQtBackend::ProcessEvents() {
  // A changed form has its sync posted; processing the events runs it and the repaints. A long
  // step reports far more often than a screen refreshes, so this runs at most every 16 ms; the
  // last state is shown when the event loop runs next.
  auto now = std::chrono::steady_clock::now();
  if (now - impl_->lastProcessEvents < std::chrono::milliseconds(16)) return;
  impl_->lastProcessEvents = now;
  // User input is processed too, so that a "Storno" can be pressed during the step: the handlers
  // it reaches act only through the model, whose disabled controls and actions do nothing.
  QCoreApplication::processEvents();
}

void TQtBackend::SyncNow(TForm& form) {
  if (auto found = impl_->views.find(&form); found != impl_->views.end()) found->second->Sync();
}

QWidget* TQtBackend::WidgetOf(TForm& form, TControl& control) {
  auto found = impl_->views.find(&form);
  return found == impl_->views.end() ? nullptr : found->second->WidgetOf(&control);
}

bool TQtBackend::SaveScreenshot(TForm& form, const std::string& pngPath) {
  auto found = impl_->views.find(&form);
  if (found == impl_->views.end() || !form.Shown()) return false;
  found->second->SyncSettled();
  QCoreApplication::processEvents();
  return found->second->grab().toImage().save(Q(pngPath), "PNG");
}

namespace {

// Before Qt waits, it learns what the application object waits on: one notifier per descriptor
// and a single-shot timer for the next due timer (at once when work is ready).
class ApplicationLoopBridge : public QObject {
 public:
  ApplicationLoopBridge() {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Dispatch(); });
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { Rearm(); });
    Rearm();
  }

 private:
  void Dispatch() {
    QtInput([] { Application()->DispatchReady(); });
    ExitWhenTerminated();
  }

  // The terminated application leaves Qt's main loop, never a loop nested in it: a message box
  // shown while the program ends (the error of a failed login) waits for its answer, and the
  // main loop ends when it next waits.
  bool ExitWhenTerminated() {
    if (!Application()->Terminated() || QThread::currentThread()->loopLevel() > 1) return false;
    QCoreApplication::exit(Application()->ExitCode);
    return true;
  }

  void Rearm() {
    if (ExitWhenTerminated()) return;
    std::vector<TApplication::PollEntry> wanted = Application()->PollDescriptors();
    bool same = wanted.size() == fds_.size();
    for (size_t i = 0; same && i < wanted.size(); ++i)
      same = wanted[i].fd == fds_[i].fd && wanted[i].events == fds_[i].events;
    if (!same) {
      notifiers_.clear();
      fds_ = wanted;
      for (const TApplication::PollEntry& entry : wanted) {
        auto type = (entry.events & POLLOUT) && !(entry.events & POLLIN) ? QSocketNotifier::Write
                                                                         : QSocketNotifier::Read;
        auto notifier = std::make_unique<QSocketNotifier>(entry.fd, type);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this] { Dispatch(); });
        notifiers_.push_back(std::move(notifier));
      }
    }
    int delay = -1;
    if (Application()->HasReadyWork()) {
      delay = 0;
    } else if (auto deadline = Application()->NextTimerDeadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      delay = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    if (delay < 0)
      timer_.stop();
    else if (!timer_.isActive() || timer_.remainingTime() > delay)
      timer_.start(delay);
  }

  QTimer timer_;
  std::vector<TApplication::PollEntry> fds_;
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
};

}  // namespace

int RunApplicationInQt() {
  if (Application()->Terminated()) return Application()->ExitCode;
  ApplicationLoopBridge bridge;
  return QApplication::exec();
}
