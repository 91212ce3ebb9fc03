/*
 * Runs the launcher's login dialog. It builds the controls, loads settings through HVRegistry1,
 * and fills in the user name and password from remembered or last-used settings. OK connects with
 * the requested role, checks the role and a database version of at least 2.3, saves the
 * remember-login settings, brings client files up to date from the database, commits, disconnects,
 * starts the main application with the credentials on its command line, and closes. Cancel starts
 * it with login=false. While a login runs, the form is busy; a close request is only recorded
 * then, and it skips the remaining steps before the form ends itself.
 */
#include "launcher/form_main.h"

#include <cmath>

#include "clientfiles/file_update_base.h"
#include "common/app_instances.h"
#include "common/enter_as_tab.h"
#include "common/locale_correct.h"
#include "database/settings/hv_registry.h"
#include "database/settings/hv_settings_groups.h"
#include "launcher/login_database.h"
#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/fb/errors.h"
#include "platform/ui/application.h"
#include "platform/ui/form_design.h"
#include "platform/ui/forms_application.h"
#include "platform/ui/screen.h"
#include "platform/win/processes.h"

namespace {

constexpr const char* kRoleMessage =
    "Uživatel %s nemá povolen přístup k software Varnex. \r\nPřihlašte se jako uživatel \"%s\", spusťte správu "
    "uživatelských účtů , povolte uživateli přístup do Varnex a znovu se přihlašte";
constexpr const char* kVersionMessage = "Aktuální verze databáze je %d.%d,požadována je verze databáze 2.3";

}  // namespace

// BuildDesign must run first, because FormCreate uses the controls and HVRegistry1 that it
// creates.
TFormMain::TFormMain(TComponent* owner, TFormMainEnvironment environment)
    : TForm(owner), environment_(std::move(environment)) {
  BuildDesign();
  FormCreate();
}

TFormMain::~TFormMain() {
  // The store and the connection go before the controls whose events they call.
  IBCConVarnex.reset();
}

void TFormMain::BuildDesign() {
  SetName("FormMain");
  DCP_rc61 = std::make_unique<TDCP_rc6>();
  HVRegistry1 = std::make_unique<THVRegistry>(environment_.Registry);
  // The registry store only points at the cipher, which the form owns through DCP_rc61.
  HVRegistry1->DCP_RC6 = DCP_rc61.get();

  cxImageList1 = Named(new TImageList(this, 16, 16), "cxImageList1");
  // Insertion order fixes the image indexes: the OK image is 0 and the cancel image is 1, matching
  // SetImageIndex below.
  cxImageList1->Add(OkImage());
  cxImageList1->Add(CancelImage());
  ActionList1 = Named(new TActionList(this), "ActionList1");
  ActionList1->SetImages(cxImageList1);
  ActionList1->OnExecute = [this](TAction* action, bool& handled) { ActionList1Execute(action, handled); };
  ActionList1->OnUpdate = [this](TAction* action, bool& handled) { ActionList1Update(action, handled); };
  ActionOK = Named(new TAction(this, ActionList1), "ActionOK");
  ActionOK->SetCaption("&OK");
  ActionOK->SetImageIndex(0);
  ActionCancel = Named(new TAction(this, ActionList1), "ActionCancel");
  ActionCancel->SetCaption("&Storno");
  ActionCancel->SetImageIndex(1);

  SetCaption("Přihlášení k aplikaci");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderWidth(10);
  SetPosition(TPosition::poScreenCenter);
  SetShowHint(true);

  dxLayoutControl1 = Named(new TLayoutControl(this), "dxLayoutControl1");
  dxLayoutControl1->SetParent(this);
  dxlgMain = Named(new TLayoutGroup(this), "dxlgMain");
  dxlgMain->SetParent(dxLayoutControl1);
  auto item = [this](const char* name, const char* caption) {
    auto* result = Named(new TLayoutItem(this), name);
    result->SetCaption(caption);
    result->SetParent(dxlgMain);
    return result;
  };
  dxliImgLogin = item("dxliImgLogin", "");
  cxImageLogin = Named(new TImage(this), "cxImageLogin");
  cxImageLogin->SetPicture(LoginPicture());
  cxImageLogin->SetParent(dxliImgLogin);

  dxliUserName = item("dxliUserName", "Uživatelské jméno:");
  cxmeUserName = Named(new TMaskEdit(this), "cxmeUserName");
  cxmeUserName->SetHint("Uživatelské jméno:");
  cxmeUserName->SetParent(dxliUserName);
  cxmeUserName->SetWidth(255);

  dxliPassword = item("dxliPassword", "Heslo:");
  EditPassword = Named(new TEdit(this), "EditPassword");
  EditPassword->SetHint("Heslo");
  EditPassword->SetPasswordChar('*');
  EditPassword->SetParent(dxliPassword);

  dxliRememberLogin = item("dxliRememberLogin", "");
  cxcbRememberLogin = Named(new TCheckBox(this), "cxcbRememberLogin");
  cxcbRememberLogin->SetCaption("Pamatovat si heslo tohoto uživatele");
  cxcbRememberLogin->SetHint("Pamatovat si uživatelské jméno a heslo. Heslo bude uloženo šifrované");
  cxcbRememberLogin->SetTabStop(false);
  cxcbRememberLogin->SetParent(dxliRememberLogin);

  dxliProgress = item("dxliProgress", "");
  dxliProgress->SetCaptionPosition(TLayoutCaptionPosition::clTop);
  // The progress row stays hidden until a progress report of type 3 shows it.
  dxliProgress->SetVisible(false);
  ProgressBar1 = Named(new TProgressBar(this), "ProgressBar1");
  ProgressBar1->SetColors(0x00FFFF, 0x000080);
  ProgressBar1->SetTabStop(false);
  ProgressBar1->SetParent(dxliProgress);

  dxLayoutGroup3 = Named(new TLayoutGroup(this), "dxLayoutGroup3");
  dxLayoutGroup3->SetDirection(TLayoutDirection::ldHorizontal);
  dxLayoutGroup3->SetParent(dxlgMain);
  dxLayoutItem3 = Named(new TLayoutItem(this), "dxLayoutItem3");
  dxLayoutItem3->SetParent(dxLayoutGroup3);
  btnOK = Named(new TButton(this), "btnOK");
  btnOK->SetAction(ActionOK);
  btnOK->SetParent(dxLayoutItem3);
  dxLayoutItem4 = Named(new TLayoutItem(this), "dxLayoutItem4");
  dxLayoutItem4->SetParent(dxLayoutGroup3);
  btnCancel = Named(new TButton(this), "btnCancel");
  btnCancel->SetAction(ActionCancel);
  btnCancel->SetCancel(true);
  btnCancel->SetParent(dxLayoutItem4);
}

std::string TFormMain::LauncherDirectory() const { return ExtractFilePath(environment_.ProgramFile); }

void TFormMain::FormCreate() {
  // The database object is created first, since every later step of the login uses it.
  IBCConVarnex = environment_.CreateDatabase();
  CorrectDateSeparator();
  SetAutoSize(true);
  SetIsBusy(false);
  // A failure to load settings or to set up the file store terminates the application and
  // rethrows, so the dialog never opens half-configured.
  try {
    HVRegistry1->Load();
    // The application directory is the parent of the launcher's directory: a program file
    // C:\App\bin\launcher.exe gives C:\App.
    std::string appDir = ExtractFileDir(ExtractFileDir(environment_.ProgramFile));
    THVDBFileUpdateBase& store = IBCConVarnex->FileStore();
    store.AppDir = appDir;
    store.SetRestartFilesDir(IncludeTrailingPathDelimiter(appDir) + "restart_files");
  } catch (...) {
    Application()->Terminate();
    throw;
  }
  // Accepts up to 32 ASCII letters and digits, shown in upper case.
  cxmeUserName->SetMask(TEditMaskKind::emkRegExpr, "[a-zA-Z0-9]{0,32}");
  cxmeUserName->SetCharCase(TEditCharCase::ecUpperCase);
  IBCConVarnex->Connection().ClientLibrary = DefaultClientLibraryName();
  IBCConVarnex->SetDBName(HVRegistry1->DatabaseSettings().GetDatabaseName());

  THVRDatabaseSettings& settings = HVRegistry1->DatabaseSettings();
  // A remembered login fills in both fields and focuses OK. Otherwise the last user name is filled
  // in, and focus goes to the password field if that name is non-empty, else to the name field.
  if (settings.DBRememberLogin) {
    cxcbRememberLogin->SetChecked(true);
    cxmeUserName->SetText(settings.DBRememberUserName);
    EditPassword->SetText(settings.DBRememberPassword);
    SetActiveControl(btnOK);
  } else {
    cxmeUserName->SetText(settings.DBLastUserName);
    SetActiveControl(cxmeUserName->Text().empty() ? static_cast<TWinControl*>(cxmeUserName) : EditPassword);
  }
  dxliProgress->SetCaption("");

  THVDBFileUpdateBase& store = IBCConVarnex->FileStore();
  store.OnBeforeLoadFileFromDB = [this](void*, std::string& name, bool& doContinue, TFileUpdateFlags& flags,
                                        THOSPlatforms& platforms) {
    HVDBFileUpdate1BeforeLoadFileFromDB(name, doContinue, flags, platforms);
  };
  // The handler always returns true.
  store.OnProgress = [this](void*, const std::string& message, int32_t type, int32_t progress) {
    return HVDBFileUpdate1Progress(message, type, progress);
  };
  InstallEnterAsTab(*this, [this](THDBEnterAsTab* sender, TWinControl* control, bool& handled) {
    HandleEnter(sender, control, handled);
  });
  // A close request during a login cannot end the launcher at once: the login's step may be
  // writing files or holding the connection. The window stays, busy, until the login has stopped.
  OnCloseQuery = [this](TForm*, bool& canClose) {
    // When the form is not busy, or when EndLauncher closes it itself, canClose is left as it is.
    if (!FIsBusy || endingItself_) return;
    closeRequested_ = true;
    canClose = false;
  };
}

// The flag lets the form's own Close pass OnCloseQuery even while a login keeps it busy.
void TFormMain::EndLauncher() {
  endingItself_ = true;
  Close();
  endingItself_ = false;
}

void TFormMain::ActionList1Update(TAction* action, bool& handled) {
  // Both actions are disabled while busy or connected, and OK also needs a non-blank name and
  // password.
  bool idle = !FIsBusy && !IBCConVarnex->Connected();
  if (action == ActionOK)
    ActionOK->SetEnabled(idle && !Trim(cxmeUserName->Text()).empty() && !Trim(EditPassword->Text()).empty());
  else if (action == ActionCancel)
    ActionCancel->SetEnabled(idle);
  else
    handled = false;
}

// Enter on a button keeps its normal meaning. Elsewhere, Enter runs OK when it is enabled;
// otherwise handled stays untouched and Enter moves focus like Tab.
void TFormMain::HandleEnter(THDBEnterAsTab*, TWinControl* control, bool& handled) {
  if (control == btnOK || control == btnCancel) return;
  ActionOK->Update();
  if (!ActionOK->Enabled()) return;
  handled = true;
  ActionOK->Execute();
}

// Messages are processed even when the state is unchanged, so the caption and cursor repaint
// during long steps.
void TFormMain::SetIsBusy(bool value) {
  if (value != FIsBusy) {
    FIsBusy = value;
    dxLayoutControl1->SetEnabled(!value);
    Screen().SetCursor(value ? crSQLWait : crDefault);
    ActionOK->Update();
    ActionCancel->Update();
  }
  ProcessMessagesAndEvents();
}

void TFormMain::ShowProgressInfo(const std::string& AMsg, int32_t AProgress) {
  dxliProgress->SetCaption(AMsg);
  // The position is set only while the bar is showing.
  if (ProgressBar1->Showing()) ProgressBar1->SetPosition(AProgress);
  ProcessMessagesAndEvents();
}

std::string TFormMain::RequestedRole() const {
  // A UserType of 1 requests "RO"; any other value requests "QK".
  return HVRegistry1->AppRootSettings().User.UserType == 1 ? "RO" : "QK";
}

// Cancel also starts the main application, without credentials, before the dialog closes.
void TFormMain::ActionList1Execute(TAction* action, bool& handled) {
  if (action == ActionCancel) {
    RunMainApplication(false);
    Close();
    return;
  }
  if (action != ActionOK) {
    handled = false;
    return;
  }
  SetIsBusy(true);
  try {
    Login();
    // After a close request, saving settings and updating files are skipped, but the transaction
    // is still committed and the connection dropped.
    if (!closeRequested_) {
      try {
        THVRDatabaseSettings& settings = HVRegistry1->DatabaseSettings();
        if (cxcbRememberLogin->Checked()) {
          settings.DBRememberLogin = true;
          settings.DBRememberUserName = cxmeUserName->Text();
          settings.DBRememberPassword = EditPassword->Text();
        } else {
          settings.DBRememberLogin = false;
          settings.DBRememberUserName.clear();
          settings.DBRememberPassword.clear();
        }
        settings.Save();
      } catch (const std::exception& error) {
        // A failure to save the settings is only reported; the login goes on.
        Application()->HandleException(this, error);
      }
      IBCConVarnex->FileStore().CheckAndUpdateFilesFromDB(LauncherDirectory(), false);
    }
    // The commit has to come before Disconnect, which unloads the client library.
    if (IBCConVarnex->InTransaction()) IBCConVarnex->Commit();
    Disconnect();
    if (!closeRequested_) {
      IBCConVarnex->FileStore().UpdateAfterDisconnectFiles();
      RunMainApplication(true);
    }
    EndLauncher();
  } catch (...) {
    if (IBCConVarnex->Connected()) IBCConVarnex->Close();
    SetIsBusy(false);
    ShowProgressInfo("", 0);
    if (closeRequested_) EndLauncher();  // a failed update would leave the dialog open for another try
    throw;
  }
  if (IBCConVarnex->Connected()) IBCConVarnex->Close();
  SetIsBusy(false);
  ShowProgressInfo("", 0);
}

void TFormMain::Login() {
  // A connection left from an earlier attempt is closed, so the new credentials and role take
  // effect.
  if (IBCConVarnex->Connected()) IBCConVarnex->Close();
  ShowProgressInfo("Probíhá přihlašování ...", 0);
  TIBCConnection& connection = IBCConVarnex->Connection();
  connection.Username = cxmeUserName->Text();
  connection.Password = EditPassword->Text();
  connection.Charset = kLoginCharset;
  connection.Role = RequestedRole();
  try {
    try {
      IBCConVarnex->Open();
      if (!SameText(IBCConVarnex->GetCurrentRole(), connection.Role))
        throw Exception(Format(kRoleMessage, connection.Username, "RURUZERUZ"));
      std::vector<std::string> version =
          IBCConVarnex->QueryValues("select MAJORVERSION, MINORVERSION, RELEASEVERSION from POPISDB");
      if (version.size() < 2) throw Exception("POPISDB: chybí MAJORVERSION nebo MINORVERSION");
      int32_t major = StrToInt(Trim(version[0]));
      int32_t minor = StrToInt(Trim(version[1]));
      // Versions below 2.3 are refused: 2.2 fails, while 2.3 and 3.0 pass.
      if (major < 2 || (major == 2 && minor < 3)) throw Exception(Format(kVersionMessage, major, minor));
    } catch (EIBCError& error) {
      // A refused login gets a plain wrong-name-or-password message and an empty, focused password
      // field.
      if (error.ErrorNumber() == kLoginRefusedError) {
        error.SetMessage("Chybné uživatelské jméno nebo heslo");
        EditPassword->SetText("");
        EditPassword->SetFocus();
      }
      // Every failure inside the login closes the form through EndLauncher before the error
      // travels on.
      EndLauncher();
      throw;
    } catch (...) {
      EndLauncher();
      throw;
    }
  } catch (...) {
    ShowProgressInfo("", 0);
    throw;
  }
  ShowProgressInfo("", 0);
}

void TFormMain::Disconnect() {
  IBCConVarnex->Close();
  IBCConVarnex->UnloadClientLibrary();
}

std::string TFormMain::MainApplicationCommandLine(bool ALogin) {
  // Without a login, only the single login=false argument is passed.
  if (!ALogin) return "\"login=false\"";
  TIBCConnection& connection = IBCConVarnex->Connection();
  // Each pair in double quotes, escaped by the rules the start splits by, so that a quote or a
  // backslash of the password arrives as typed.
  std::string commandLine;
  for (const std::string& pair :
       {std::string("login=true"), "lc_ctype=" + connection.Charset, "user_name=" + connection.Username,
        "password=" + connection.Password, "sql_role_name=" + connection.Role}) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += QuoteCommandLineArgument(pair);
  }
  return commandLine;
}

void TFormMain::RunMainApplication(bool ALogin) {
  ShowProgressInfo("Spouštím aplikaci", 0);
  std::string commandLine = MainApplicationCommandLine(ALogin);
  FreeOneAppInstance();
  std::string file = IncludeTrailingPathDelimiter(LauncherDirectory()) + kMainApplicationFile;
  // ShellExecute returns 32 or less on failure, and the system error code is then raised.
  if (ShellExecute(Application()->Handle(), "open", file, commandLine, "", SW_SHOWNORMAL) <= 32) {
    RaiseLastOSError(static_cast<int>(GetLastError()));
  }
}

void TFormMain::HVDBFileUpdate1BeforeLoadFileFromDB(std::string&, bool& doContinue, TFileUpdateFlags& flags,
                                                    THOSPlatforms&) {
  // After a close request the rows not yet brought are passed over: every file stays old or new.
  doContinue = !closeRequested_ && !flags.Contains(TFileUpdateFlag::fufAfterRestart);
}

bool TFormMain::HVDBFileUpdate1Progress(const std::string& message, int32_t progressType, int32_t progress) {
  // Type 3 shows the progress row and type 4 hides it; any other type only updates the caption and
  // position.
  if (progressType == 3) dxliProgress->SetVisible(true);
  if (progressType == 4) dxliProgress->SetVisible(false);
  ShowProgressInfo(message, progress);
  return true;
}
