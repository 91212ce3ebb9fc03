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
};

// Runs after the dialog is filled and before it waits (the program plays scripted input there).
void SetUpdateAvailableShownHook(std::function<void(TForm&)> hook);

bool ShowUpdateAvailable(THWebUpdateJSON& AWebUpdate, TImageList* images);
