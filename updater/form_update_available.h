#pragma once
// The question whether to download and install a newer version: product, offered version and
// installer file name from the update description; "Instalovat" answers true, "Neinstalovat" or
// closing the window false.

#include <cstdint>
#include <functional>

#include "platform/ui/actions.h"
#include "platform/ui/form.h"
#include "platform/ui/layout.h"
#include "platform/ui/std_controls.h"

class THWebUpdateJSON;

// A label's own font: the form model draws every caption with the form's font, so the styled
// captions carry their font here.
struct TCaptionFont {
  std::string Name;
  int32_t Size = 0;
  bool Bold = false;
  uint32_t Color = 0;  // 0xRRGGBB
};

class TFormUpdateAvailable : public TForm {
 public:
  // `images`: the image list of the main form (0 accept mark, 1 cancel mark); may be null.
  TFormUpdateAvailable(TComponent* owner, TImageList* images);
  ~TFormUpdateAvailable() override;

  void LoadInfo(THWebUpdateJSON& AWebUpdate);

  TLayoutControl* dxLayoutControl1;
  TLayoutGroup* dxLayoutControl1Group_Root;
  TLayoutGroup* dxlgMain;
  TLayoutItem* dxliNewVersionAlert;
  TLabel* lblNewVersionAlert;
  TLayoutItem* dxlliVersion;
  TLayoutItem* dxlliInstallQuestion;
  TLayoutGroup* dxlgButtons;
  TLayoutItem* dxlibtnInstall;
  TLayoutItem* dxlibtnCancel;
  TButton* btnOK;
  TButton* btnCancel;
  TActionList* ActionList1;
  TAction* ActionOK;
  TAction* ActionCancel;

  TCaptionFont HeadlineFont{"Segoe UI", 9, false, 0};
  TCaptionFont InstallQuestionFont{"Segoe UI", 15, false, 0};  // height -20 at 144 pixels per inch
};

// Runs after the dialog is filled and before it waits (the program plays scripted input there).
void SetUpdateAvailableShownHook(std::function<void(TForm&)> hook);

bool ShowUpdateAvailable(THWebUpdateJSON& AWebUpdate, TImageList* images);
