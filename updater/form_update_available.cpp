/*
 * Builds and shows the modal dialog that asks whether to download and install a newer version. The
 * constructor creates the actions, the layout tree and the two buttons. LoadInfo then fills in
 * product, version and file name from the update description and sizes the fonts and buttons.
 * ShowUpdateAvailable runs these in order, calls the optional shown hook, and waits in ShowModal.
 * The hook is a single process-wide slot that SetUpdateAvailableShownHook replaces.
 */
#include "updater/form_update_available.h"

#include "common/high_dpi.h"
#include "platform/base/format.h"
#include "platform/ui/application.h"
#include "platform/ui/form_design.h"
#include "updater/web_update.h"

namespace {
// A function-local static exists on first use, whatever the order of static initialisation; an
// empty function means no hook is set.
std::function<void(TForm&)>& ShownHook() {
  static std::function<void(TForm&)> hook;
  return hook;
}

}  // namespace

void SetUpdateAvailableShownHook(std::function<void(TForm&)> hook) { ShownHook() = std::move(hook); }

TFormUpdateAvailable::TFormUpdateAvailable(TComponent* owner, TImageList* images) : TForm(owner) {
  SetName("FormUpdateAvailable");
  SetCaption("Nová verze je k dispozici");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderWidth(10);
  SetPosition(TPosition::poScreenCenter);

  ActionList1 = new TActionList(this);
  ActionList1->SetName("ActionList1");
  ActionList1->SetImages(images);
  ActionOK = new TAction(this, ActionList1);
  ActionOK->SetName("ActionOK");
  ActionOK->SetCaption("Instalovat");
  ActionOK->SetImageIndex(0);
  ActionCancel = new TAction(this, ActionList1);
  ActionCancel->SetName("ActionCancel");
  ActionCancel->SetCaption("Neinstalovat");
  ActionCancel->SetImageIndex(1);
  // The actions do nothing themselves; the buttons end the dialog through their modal results.
  ActionList1->OnExecute = [](TAction*, bool& handled) { handled = true; };
  ActionList1->OnUpdate = [](TAction*, bool& handled) { handled = true; };

  dxLayoutControl1 = Make<TLayoutControl>(this, this, "dxLayoutControl1");
  dxLayoutControl1Group_Root = Make<TLayoutGroup>(this, dxLayoutControl1, "dxLayoutControl1Group_Root");
  dxlgMain = Make<TLayoutGroup>(this, dxLayoutControl1Group_Root, "dxlgMain");
  dxliNewVersionAlert = Make<TLayoutItem>(this, dxlgMain, "dxliNewVersionAlert");
  lblNewVersionAlert = Make<TLabel>(this, dxliNewVersionAlert, "lblNewVersionAlert");
  // Integer arithmetic: 577 * 96 = 55392, divided by 144 gives 384 after truncation.
  lblNewVersionAlert->SetWidth(577 * 96 / 144);
  // A fixed width with wrapping makes a long product name break into several lines instead of
  // widening the dialog.
  lblNewVersionAlert->SetWordWrap(true);
  dxlliVersion = Make<TLayoutItem>(this, dxlgMain, "dxlliVersion");
  dxlliInstallQuestion = Make<TLayoutItem>(this, dxlgMain, "dxlliInstallQuestion");
  dxlliInstallQuestion->SetCaption("Chcete stáhnout a instalovat novou verzi?");
  dxlliInstallQuestion->SetFont({"Segoe UI", 10, false, 0});  // height -20 at 144 pixels per inch
  dxlgButtons = Make<TLayoutGroup>(this, dxlgMain, "dxlgButtons");
  dxlgButtons->SetDirection(TLayoutDirection::ldHorizontal);
  dxlgButtons->SetAlignHorz(TLayoutAlignHorz::ahLeft);
  dxlibtnInstall = Make<TLayoutItem>(this, dxlgButtons, "dxlibtnInstall");
  btnOK = Make<TButton>(this, dxlibtnInstall, "btnOK");
  btnOK->SetAction(ActionOK);
  btnOK->SetModalResult(mrOk);
  btnOK->SetDefault(true);
  dxlibtnCancel = Make<TLayoutItem>(this, dxlgButtons, "dxlibtnCancel");
  btnCancel = Make<TButton>(this, dxlibtnCancel, "btnCancel");
  btnCancel->SetAction(ActionCancel);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetDefault(true);
}

TFormUpdateAvailable::~TFormUpdateAvailable() { DestroyComponents(); }

void TFormUpdateAvailable::LoadInfo(THWebUpdateJSON& AWebUpdate) {
  const THUpdateJSONObject& info = AWebUpdate.UpdateInfo();
  // With a default size of 9, this gives 10.8, truncated to 10.
  const int32_t size = static_cast<int32_t>(Application()->DefaultFont.Size * 1.2);
  lblNewVersionAlert->SetFont({Application()->DefaultFont.Name, size, true, 0x0000FF});
  // Copying the current font changes only weight and size and keeps the face set in the
  // constructor.
  TControlFont question = dxlliInstallQuestion->Font();
  question.Bold = true;
  question.Size = size;
  dxlliInstallQuestion->SetFont(question);
  lblNewVersionAlert->SetCaption(Format("Nová verze software \"%s\" je k dispozici", info.ProductName));
  dxlliVersion->SetCaption("verze:  " + VersionToStr(info.Version) + "\r\nsoubor: " + info.ClientFileName);
  // Auto-size is turned on only after every caption is set, so the form fits the final text.
  SetAutoSize(true);
  SetButtonsSize({btnOK, btnCancel}, 1.2);
}

bool ShowUpdateAvailable(THWebUpdateJSON& AWebUpdate, TImageList* images) {
  // With no owner, the dialog lives on the stack; the destructor frees its components when the
  // function returns.
  TFormUpdateAvailable dialog(nullptr, images);
  dialog.LoadInfo(AWebUpdate);
  // The hook runs before ShowModal, so it can queue work that runs once the modal loop starts.
  if (ShownHook()) ShownHook()(dialog);
  // Any other result, including closing the window, gives false.
  return dialog.ShowModal() == mrOk;
}
