#pragma once
// The login form of portiq: user name, password, remembered login; on OK it logs in under the
// workstation's role, checks the role and the database version, remembers the login when
// asked, brings the workstation's files up to date, disconnects and starts the main application
// with the login on its command line; on Cancel it starts the main application without one.

#include <functional>
#include <memory>
#include <string>

#include "clientfiles/file_update_types.h"
#include "common/mark_pictures.h"
#include "platform/ui/actions.h"
#include "platform/ui/form.h"
#include "platform/ui/layout.h"
#include "platform/ui/std_controls.h"

class ILoginDatabase;
class RegistryEnv;
class THVRegistry;
class TDCP_rc6;
class THDBEnterAsTab;

// The main application, started from the launcher's own folder.
inline constexpr const char* kMainApplicationFile = "varnex.exe";
inline constexpr const char* kLoginCharset = "WIN1250";
inline constexpr int kLoginRefusedError = 335544472;

// Where the form finds its surroundings; the program passes its own, tests temporary ones.
struct TFormMainEnvironment {
  // The launcher's program file; its folder holds the main application.
  std::string ProgramFile;
  // The registry the settings store reads and writes (null: the default one).
  RegistryEnv* Registry = nullptr;
  // The database binding (required).
  std::function<std::unique_ptr<ILoginDatabase>()> CreateDatabase;
};

class TFormMain : public TForm {
 public:
  // Builds the form and runs FormCreate; an error there has asked the application to terminate
  // and is raised again.
  TFormMain(TComponent* owner, TFormMainEnvironment environment);
  ~TFormMain() override;

  // Components, in the order of the form design.
  std::unique_ptr<THVRegistry> HVRegistry1;
  std::unique_ptr<TDCP_rc6> DCP_rc61;
  TActionList* ActionList1;
  TAction* ActionOK;
  TAction* ActionCancel;
  TEdit* EditPassword;
  TProgressBar* ProgressBar1;
  TCheckBox* cxcbRememberLogin;
  TMaskEdit* cxmeUserName;
  TButton* btnOK;
  TButton* btnCancel;
  TImageList* cxImageList1;
  std::unique_ptr<ILoginDatabase> IBCConVarnex;
  TImage* cxImageLogin;
  TLayoutControl* dxLayoutControl1;
  TLayoutGroup* dxlgMain;
  TLayoutItem* dxliImgLogin;
  TLayoutItem* dxliUserName;
  TLayoutItem* dxliPassword;
  TLayoutItem* dxliRememberLogin;
  TLayoutItem* dxliProgress;
  TLayoutGroup* dxLayoutGroup3;
  TLayoutItem* dxLayoutItem3;
  TLayoutItem* dxLayoutItem4;

  bool IsBusy() const { return FIsBusy; }
  void SetIsBusy(bool value);
  void ShowProgressInfo(const std::string& AMsg, int32_t AProgress);

  // Handlers bound by the form design.
  void FormCreate();
  void ActionList1Update(TAction* action, bool& handled);
  void ActionList1Execute(TAction* action, bool& handled);
  void HandleEnter(THDBEnterAsTab* sender, TWinControl* control, bool& handled);
  void HVDBFileUpdate1BeforeLoadFileFromDB(std::string& fileName, bool& doContinue, TFileUpdateFlags& flags,
                                           THOSPlatforms& platforms);
  bool HVDBFileUpdate1Progress(const std::string& message, int32_t progressType, int32_t progress);

  void Login();
  void Disconnect();
  void RunMainApplication(bool ALogin);

  // "RO" for a user record of type 1, "QK" otherwise.
  std::string RequestedRole() const;
  // The command line of the main application: the login pairs, or "login=false".
  std::string MainApplicationCommandLine(bool ALogin);
  // The launcher's folder (with a trailing delimiter).
  std::string LauncherDirectory() const;

 private:
  void BuildDesign();
  // Closes the form from the login's own course (after it, or after its error): not a request.
  void EndLauncher();
  TFormMainEnvironment environment_;
  bool FIsBusy = false;
  // A close request (the title bar) came while the form was busy: the login does no further
  // work, starts nothing and ends the launcher once its running step can stop.
  bool closeRequested_ = false;
  bool endingItself_ = false;
};

// The 50 by 50 login picture (the OK and cancel images are in common/mark_pictures.h).
TPicture LoginPicture();
