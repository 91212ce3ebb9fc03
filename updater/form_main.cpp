/*
 * Runs the updater's single window. Construction builds the controls, reads the command line into
 * params_, opens the log and starts a timer. When the timer fires once, CheckForUpdates decides
 * from the last check time and version whether to ask the server, then reports the outcome to the
 * caller's window through NotifyCaller. On acceptance it refuses non-https sources, opens the
 * download folder, parses the expected digest, shows progress, then downloads and starts the
 * installer. Download callbacks update the title, bar and caption and poll FAbortDownload, which
 * Storno sets; the application terminates after the check in every case.
 */
#include "updater/form_main.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/high_dpi.h"
#include "common/mark_pictures.h"
#include "platform/base/conversions.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/trusted_folder.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form_design.h"
#include "platform/ui/forms_application.h"
#include "platform/win/messages.h"
#include "updater/installer_digest.h"
#include "updater/installer_file.h"

namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

// Plain http is allowed only when the variable is exactly "1".
bool PlainHttpAllowed() {
  const char* value = std::getenv("VARNEX_UPDATE_ALLOW_HTTP");
  return value && std::string(value) == "1";
}

// A prefix test; the comparison is case-sensitive.
bool IsHttps(const std::string& url) { return url.rfind("https://", 0) == 0; }

// The longest a silent run may take, in seconds: VARNEX_UPDATE_SILENT_LIMIT, by default two hours.
int32_t SilentRunLimitSeconds() {
  const char* value = std::getenv("VARNEX_UPDATE_SILENT_LIMIT");
  // A missing, non-numeric, zero or negative value gives 7200.
  const int32_t seconds = value ? StrToIntDef(value, 0) : 0;
  return seconds > 0 ? seconds : 7200;
}


// The last component of a file name given by the server, with either delimiter. Names that
// would leave the download folder or name no file are refused.
std::string ClientFilePart(const std::string& clientFileName) {
  // "a/b\c.exe" gives "c.exe"; a name ending in a delimiter leaves an empty part, which is refused
  // below.
  const size_t cut = clientFileName.find_last_of("\\/");
  const std::string name = cut == std::string::npos ? clientFileName : clientFileName.substr(cut + 1);
  bool control = false;
  for (unsigned char c : name) control = control || c < 0x20;
  // Any byte below 0x20 and any colon are refused, as are "." and "..".
  if (name.empty() || name == "." || name == ".." || control || name.find(':') != std::string::npos) {
    throw Exception(Format("Neplatný název souboru \"%s\"", clientFileName));
  }
  return name;
}

// What the user is told of a download folder refused on its path: the folder that failed, and
// why.
std::string RefusedFolderText(const EUntrustedFolder& refused) {
  // Codes without their own text fall back to the system's message for that code.
  switch (refused.ErrorCode()) {
    case EPERM:
      return Format("Aktualizace nebude stažena: složka \"%s\" není chráněná před jinými uživateli.", refused.Folder());
    case ELOOP:
      return Format("Aktualizace nebude stažena: cesta ke složce \"%s\" vede přes příliš mnoho symbolických odkazů.",
                    refused.Folder());
    case ENOTDIR:
      return Format("Aktualizace nebude stažena: \"%s\" není složka.", refused.Folder());
    default:
      return Format("Aktualizace nebude stažena: složka \"%s\": %s.", refused.Folder(),
                    SysErrorMessage(refused.ErrorCode()));
  }
}

}  // namespace

TFormMain::TFormMain(TComponent* owner, TRenovaEnvironment environment)
    : TForm(owner), environment_(std::move(environment)) {
  SetName("FormMain");
  SetCaption("Stažení aktualizace");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetSystemButtons(false);
  // A close request that reaches the window anyway is a "Storno": the download is never left
  // running without a window that can stop it.
  OnCloseQuery = [this](TForm*, bool& canClose) {
    // The window never closes itself here; the close request only starts the abort.
    canClose = false;
    ActionAbortDownload->Execute();
  };
  SetBorderWidth(10);
  SetPosition(TPosition::poScreenCenter);

  HWebUpdateJSON1 = std::make_unique<THWebUpdateJSON>(environment_.Registry);
  HWebUpdateJSON1->HttpPort = 0;
  HWebUpdateJSON1->WebAgent = "BRANTEKWebUpdater";
  // Each callback forwards to a member. The component is owned by the form through unique_ptr.
  HWebUpdateJSON1->OnAfterGetUpdateInfo = [this] { HWebUpdateJSON1AfterGetUpdateInfo(); };
  HWebUpdateJSON1->OnDownloadStart = [this](const std::string& u, const std::string& f, int64_t t, int64_t c,
                                            bool& cancel) { HWebUpdateJSON1DownloadStart(u, f, t, c, cancel); };
  HWebUpdateJSON1->OnDownloadProgress = [this](const std::string& u, const std::string& f, int64_t t, int64_t c,
                                               bool& cancel) { HWebUpdateJSON1DownloadProgress(u, f, t, c, cancel); };
  HWebUpdateJSON1->OnDownloadEnd = [this](const std::string& u, const std::string& f, int64_t t, int64_t c,
                                          bool& cancel) { HWebUpdateJSON1DownloadEnd(u, f, t, c, cancel); };

  // Index 0 holds the accept mark and index 1 the cancel mark; the abort action uses index 1.
  cxImageList1 = new TImageList(this, 16, 16);
  cxImageList1->SetName("cxImageList1");
  cxImageList1->Add(OkImage());      // accept mark
  cxImageList1->Add(CancelImage());  // cancel mark
  ActionList1 = new TActionList(this);
  ActionList1->SetName("ActionList1");
  ActionList1->SetImages(cxImageList1);
  ActionAbortDownload = new TAction(this, ActionList1);
  ActionAbortDownload->SetName("ActionAbortDownload");
  ActionAbortDownload->SetCaption("Storno");
  ActionAbortDownload->SetImageIndex(1);
  // The list handlers receive every action and mark it handled.
  ActionList1->OnExecute = [this](TAction* action, bool& handled) { ActionList1Execute(action, handled); };
  ActionList1->OnUpdate = [this](TAction* action, bool& handled) { ActionList1Update(action, handled); };

  dxLayoutControl1 = Make<TLayoutControl>(this, this, "dxLayoutControl1");
  dxLayoutControl1Group_Root = Make<TLayoutGroup>(this, dxLayoutControl1, "dxLayoutControl1Group_Root");
  dxlgMain = Make<TLayoutGroup>(this, dxLayoutControl1Group_Root, "dxlgMain");
  dxliMainInfo = Make<TLayoutItem>(this, dxlgMain, "dxliMainInfo");
  lblMainInfo = Make<TLabel>(this, dxliMainInfo, "lblMainInfo");
  lblMainInfo->SetWidth(358);
  lblMainInfo->SetWordWrap(true);
  dxliMainInfo->SetAlignHorz(TLayoutAlignHorz::ahLeft);
  // The item captions' look and feel: "Segoe UI", height -13 (10 points).
  const TControlFont itemCaptions{"Segoe UI", 10, false, 0};
  dxlliVersionInfo = Make<TLayoutItem>(this, dxlgMain, "dxlliVersionInfo");
  dxlliVersionInfo->SetFont(itemCaptions);
  dxlliVersionInfo->SetIndent(13);
  dxliProgress = Make<TLayoutItem>(this, dxlgMain, "dxliProgress");
  dxliProgress->SetCaption("Staženo 1000000 kB z 1000000 kB");
  dxliProgress->SetFont(itemCaptions);
  cxpgProgress = Make<TProgressBar>(this, dxliProgress, "cxpgProgress");
  cxpgProgress->SetRange(0, 100);
  cxpgProgress->SetWidth(153);
  // An indicator, not an input: "Storno" has the focus as the window appears, so Space and
  // Enter press it.
  cxpgProgress->SetTabStop(false);
  dxLayoutGroup3 = Make<TLayoutGroup>(this, dxlgMain, "dxLayoutGroup3");
  dxLayoutGroup3->SetDirection(TLayoutDirection::ldHorizontal);
  dxLayoutGroup3->SetAlignHorz(TLayoutAlignHorz::ahCenter);
  dxLayoutItem4 = Make<TLayoutItem>(this, dxLayoutGroup3, "dxLayoutItem4");
  btnCancel = Make<TButton>(this, dxLayoutItem4, "btnCancel");
  btnCancel->SetAction(ActionAbortDownload);
  btnCancel->SetCancel(true);  // Esc is a "Storno" too

  FormCreate();
  // The destructor runs FormDestroy, which saves the log, only when this line was reached.
  created_ = true;
  // The check runs from the message loop about a second later, not inside the constructor.
  timerId_ = Application()->AddTimer(1000, [this] { Timer1Timer(); });
}

TFormMain::~TFormMain() {
  // Removes the timer if it has not fired yet.
  if (timerId_) Application()->RemoveTimer(timerId_);
  if (created_) {
    try {
      FormDestroy();
    } catch (const std::exception& e) {
      // A silent run shows no box, not even about its own log: nobody may be there to close it.
      if (params_.Silent) {
        std::fprintf(stderr, "renova: %s\n", e.what());
      } else {
        Application()->HandleException(this, std::current_exception());
      }
    }
  }
  DestroyComponents();
}

void TFormMain::FormCreate() {
  // DownloadAndRun measures a silent run's time limit from this moment.
  runStart_ = std::chrono::steady_clock::now();
  FAbortDownload = false;
  // A bad version throws here, as the header describes.
  ParseCommandLine(environment_.Params, environment_.NotifyMessage, params_);
  FAppRecHandle = params_.AppRecHandle;
  FAppRecMessage = params_.AppRecMessage;
  HWebUpdateJSON1->SetWebJSONFilename(params_.Url);
  HWebUpdateJSON1->RegKey = std::string(kRenovaBaseKey) + "\\" + params_.RegKey;
  FLogFilename = UpdaterLogFileName(environment_.ProgramFile);
  FLog.Load(FLogFilename);
  FLog.AddFrame();
  LogInfo("Application start");
  LogInfo("URL=" + THWebUpdateJSON::AddressForLog(params_.Url));
  LogInfo("Old version=" + params_.Version);
  LogInfo("Reg key=" + params_.RegKey);
  LogInfo("Download dir=" + params_.DownloadDir);
  LogInfo(std::string("Silent=") + BoolText(params_.Silent));
  LogInfo(std::string("Force Check=") + BoolText(params_.Force));
  LogInfo(Format("Timeout=%d", params_.Timeout));
  LogInfo("LastCheck=" + DateTimeToStr(HWebUpdateJSON1->LastUpdateCheckDateTime().Value));
  LogInfo("LastUpdateVersionFound=" + HWebUpdateJSON1->LastUpdateVersion());
  // The handle is logged only when both it and the message are nonzero.
  if (CanNotifyCaller()) LogInfo(Format("AppRecHandle=%u", FAppRecHandle));
  // What downloads of earlier runs left when their process was killed.
  RemoveStaleDownloads(DownloadFolder());
  SetButtonsSize({btnCancel}, 1.2);
  SetAutoSize(true);
}

void TFormMain::FormDestroy() {
  LogInfo("Application quit");
  FLog.AddFrame();
  FLog.Save(FLogFilename);
}

void TFormMain::Timer1Timer() {
  // Removing itself makes the timer fire only once.
  if (timerId_) Application()->RemoveTimer(timerId_);
  timerId_ = 0;
  try {
    CheckForUpdates();
  } catch (...) {
  }
  Application()->Terminate();
}

bool TFormMain::CheckForUpdates() {
  try {
    // Force skips CheckNeeded and always asks the server.
    if (!params_.Force) {
      const TDateTime lastCheck = HWebUpdateJSON1->LastUpdateCheckDateTime();
      const std::string lastVersion = HWebUpdateJSON1->LastUpdateVersion();
      if (!CheckNeeded(lastCheck, lastVersion)) return false;
    }
    const bool available = HWebUpdateJSON1->CheckUpdateAvailable(params_.Version);
    // Recorded for RefuseUnsafeDownload, which UpdateFound calls.
    descriptionHttps_ = HWebUpdateJSON1->LastTransferWasHttps();
    if (available) {
      bool accepted = false;
      // UpdateFound may throw from RefuseUnsafeDownload; the catch below logs it and returns
      // false.
      UpdateFound(params_.Version, VersionToStr(HWebUpdateJSON1->UpdateInfo().Version), accepted);
      if (accepted) {
        std::optional<TFileDescriptor> folder;
        const std::string fileName = GetDownloadFileName(folder);
        const std::optional<TSha512Digest> expected = ExpectedDigest(HWebUpdateJSON1->UpdateInfo().InstallSHA512);
        ShowProgressWindow();
        // GetDownloadFileName either fills folder or throws, so folder holds a value here; the
        // descriptor stays open through the download and the installer's start.
        DownloadAndRun(fileName, folder->get(), expected);
      }
    } else {
      UpdateNotFound();
    }
    // True even when the user declined the update.
    return available;
  } catch (const std::exception& e) {
    LogError(e.what());
    return false;
  }
}

bool TFormMain::CheckNeeded(TDateTime ALastCheck, const std::string& ALastVersionFound) {
  const int64_t seconds = SecondsBetween(ALastCheck, Clock());
  bool needed;
  if (seconds > static_cast<int64_t>(params_.Timeout)) {
    needed = true;
  } else if (ALastVersionFound.empty()) {
    needed = true;
  } else {
    needed = THDBVersion(ALastVersionFound) > THDBVersion(params_.Version);
  }
  LogInfo(std::string("Check needed: ") + BoolText(needed));
  return needed;
}

void TFormMain::UpdateNotFound() {
  // Exit code 2 means no update and 1 means one was found; the same numbers go to the caller, as
  // do 4 when progress shows or a download starts and 5 when it ends.
  Application()->ExitCode = 2;
  LogInfo("No update found");
  NotifyCaller(FAppRecMessage, 2, 0);
  if (!params_.Silent) ShowMessage("Žádná aktualizace nebyla nalezena");
  Application()->Terminate();
}

void TFormMain::UpdateFound(const std::string& oldVersion, const std::string& newVersion, bool& accepted) {
  Application()->ExitCode = 1;
  LogInfo(Format("Update version %s found", newVersion));
  NotifyCaller(FAppRecMessage, 1, 0);
  accepted = ShowUpdateAvailable(*HWebUpdateJSON1, cxImageList1);
  // Declining terminates and leaves accepted false, so CheckForUpdates skips the download.
  if (!accepted) {
    Application()->Terminate();
    return;
  }
  // Before the progress window is shown (as the download folder's check is): a refusal's box
  // stands alone, not over a window that shows a download which never begins.
  RefuseUnsafeDownload();
  const THUpdateJSONObject& info = HWebUpdateJSON1->UpdateInfo();
  // The headline uses the default font at 1.2 times its size, bold, with colour value 0x0000FF.
  lblMainInfo->SetFont(
      {Application()->DefaultFont.Name, static_cast<int32_t>(Application()->DefaultFont.Size * 1.2), true, 0x0000FF});
  lblMainInfo->SetCaption(Format("Stahování aktualizace \"%s\"", info.ProductName));
  dxlliVersionInfo->SetCaption("stávající verze: " + oldVersion + "\r\nnová verze: " + VersionToStr(info.Version) +
                               "\r\nsoubor: " + info.ClientFileName);
}

void TFormMain::ShowProgressWindow() {
  Show();
  NotifyCaller(FAppRecMessage, 4, 0);
}

std::string TFormMain::DownloadFolder() const {
  return params_.DownloadDir.empty() ? DefaultDownloadFolder(environment_.ProgramFile) : params_.DownloadDir;
}

std::string TFormMain::GetDownloadFileName(std::optional<TFileDescriptor>& held) {
  std::string folder = DownloadFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Missing parents are created only for the default folder.
  if (params_.DownloadDir.empty()) MakeDefaultDownloadFolderParents(folder);
  try {
    held.emplace(OpenDownloadFolder(folder));
  } catch (const EUntrustedFolder& refused) {
    if (!params_.Silent) ShowMessage(RefusedFolderText(refused));
    // Rethrown so CheckForUpdates logs the refusal.
    throw;
  }
  params_.DownloadDir = folder;
  // The stripped folder, a delimiter, and the last component of the server's name: folder "/tmp/d"
  // with "x/setup.exe" gives "/tmp/d/setup.exe".
  const std::string result =
      IncludeTrailingPathDelimiter(params_.DownloadDir) + ClientFilePart(HWebUpdateJSON1->UpdateInfo().ClientFileName);
  LogInfo(Format("Client filename = \"%s\"", result));
  return result;
}

void TFormMain::RefuseUnsafeDownload() {
  // The environment switch bypasses both checks below.
  if (PlainHttpAllowed()) return;
  std::string reason, shown;
  if (!descriptionHttps_) {
    reason = "Installer not downloaded: the update description did not come over https";
    shown = "Aktualizace nebude stažena: popis aktualizace nepřišel přes ověřené spojení HTTPS.";
  } else if (!IsHttps(HWebUpdateJSON1->UpdateInfo().InstallURL)) {
    reason = "Installer not downloaded: its address is not https";
    shown = "Aktualizace nebude stažena: instalační soubor není nabízen přes HTTPS.";
  } else {
    return;
  }
  if (!params_.Silent) ShowMessage(shown);
  throw Exception(reason);
}

std::optional<TSha512Digest> TFormMain::ExpectedDigest(const std::string& text) {
  // Empty text means no digest, so OnVerifyDownload compares nothing.
  if (text.empty()) return std::nullopt;
  std::optional<TSha512Digest> digest = ParseInstallerDigest(text);
  if (!digest) {
    if (!params_.Silent) {
      ShowMessage("Aktualizace nebude stažena: otisk instalačního souboru v popisu aktualizace (\"mxSHA512\") není "
                  "SHA-512 v šestnáctkovém zápisu ani v Base64.");
    }
    throw Exception("Installer not downloaded: \"mxSHA512\" of the update description is no SHA-512 digest in hex "
                    "or Base64");
  }
  return digest;
}

void TFormMain::DownloadAndRun(const std::string& fileName, int folderFd,
                               const std::optional<TSha512Digest>& expected) {
  // A zero day number is far from now, so the first progress callback always passes the 150 ms
  // test.
  FLastProgressCheck = TDateTime{};
  const THUpdateJSONObject& info = HWebUpdateJSON1->UpdateInfo();
  HWebUpdateJSON1->RequireHttps = !PlainHttpAllowed();  // also where a redirect leads
  if (params_.Silent) {
    // Nobody can press "Storno": the run as a whole is bounded instead.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - runStart_).count();
    // With the 7200 s limit and 100 s elapsed, the download gets 7100 s; at least 1 s is left even
    // past the limit.
    HWebUpdateJSON1->DownloadTimeLimitSeconds =
        static_cast<int32_t>(std::max<int64_t>(1, SilentRunLimitSeconds() - elapsed));
  }
  // The lambda keeps its own copy of expected, because it is stored on the component beyond this
  // call.
  HWebUpdateJSON1->OnVerifyDownload = [expected](int partFd, const std::string& destName) {
    if (expected && Sha512OfFile(partFd, destName) != *expected) {
      throw Exception("Installer not started: its SHA-512 digest does not match the update description");
    }
  };
  // Stays -1 until DownloadFileName stores the opened file.
  int opened = -1;
  {
    // The progress shows in the application's title; a title left with a percentage would head
    // every box shown after the download.
    struct TTitleKept {
      std::string title = Application()->Title();
      // Restoring in a destructor also covers a throwing DownloadFileName.
      ~TTitleKept() { Application()->SetTitle(title); }
    } keptTitle;
    HWebUpdateJSON1->DownloadFileName(info.InstallURL, fileName, &opened, folderFd);
  }
  const TFileDescriptor installer(opened);
  // The start receives the folder, the name and the opened file's descriptor.
  StartDownloadedInstaller(Application()->Handle(), folderFd, fileName, installer.get());
}

void TFormMain::HWebUpdateJSON1AfterGetUpdateInfo() {
  const THUpdateJSONObject& info = HWebUpdateJSON1->UpdateInfo();
  LogInfo("Info downloaded");
  LogInfo("Product Name: " + info.ProductName);
  LogInfo("New version: " + VersionToStr(info.Version));
}

void TFormMain::HWebUpdateJSON1DownloadStart(const std::string& AURL, const std::string& ADstFileName, int64_t,
                                             int64_t, bool&) {
  LogInfo(Format("Starting download \"%s\" to \"%s\"", THWebUpdateJSON::AddressForLog(AURL), ADstFileName));
  NotifyCaller(FAppRecMessage, 4, 0);
}

void TFormMain::HWebUpdateJSON1DownloadProgress(const std::string&, const std::string&, int64_t total, int64_t count,
                                                bool& ACancel) {
  const TDateTime now = Clock();
  // At most one update per 150 ms. An abort is therefore noticed at the first callback after that
  // interval.
  if (MilliSecondsBetween(now, FLastProgressCheck) <= 150) return;
  FLastProgressCheck = now;
  // Checking total > 100 keeps the divisor nonzero. For example, 512000 of 1024000 bytes gives 50.
  if (total > 100) {
    try {
      const double percent = static_cast<double>(count) / (static_cast<double>(total) / 100.0);
      Application()->SetTitle(Format("Stahování %d%%", static_cast<int64_t>(percent)));
      cxpgProgress->SetPosition(static_cast<int32_t>(percent));
    } catch (...) {
    }
  }
  // kB values use integer division: 1536 bytes show as 1.
  dxliProgress->SetCaption(Format("Staženo %d kB z %d kB", count / 1024, total / 1024));
  // Pumping messages here lets a Storno click set FAbortDownload during the transfer.
  ProcessMessagesAndEvents();
  if (FAbortDownload) {
    LogError("Download aborted by user");
    ACancel = true;
    Application()->Terminate();
  }
}

void TFormMain::HWebUpdateJSON1DownloadEnd(const std::string& AURL, const std::string& ADstFileName, int64_t total,
                                           int64_t count, bool& ACancel) {
  ACancel = false;
  LogInfo(Format("TFormMain.HWebUpdateJSON1DownloadEnd: AURL=%s ; ADstFileName=%s ; AWorkCountTotal=%d ; "
                 "AWorkCount = %d",
                 THWebUpdateJSON::AddressForLog(AURL), ADstFileName, total, count));
  NotifyCaller(FAppRecMessage, 5, 0);
}

void TFormMain::ActionList1Execute(TAction* action, bool& handled) {
  handled = true;
  // Only sets the flag; the next unthrottled progress callback cancels the download.
  if (action == ActionAbortDownload) FAbortDownload = true;
}

void TFormMain::ActionList1Update(TAction* action, bool& handled) {
  handled = true;
  // Disabled once pressed, so Storno works once.
  if (action == ActionAbortDownload) ActionAbortDownload->SetEnabled(!FAbortDownload);
}

bool TFormMain::CanNotifyCaller() const { return FAppRecHandle != 0 && FAppRecMessage != 0; }

bool TFormMain::NotifyCaller(uint32_t message, uint32_t wParam, int32_t lParam) {
  if (!CanNotifyCaller()) return false;
  // SendMessage waits until the caller's window has handled the message; the log line follows the
  // send.
  SendMessage(FAppRecHandle, message, wParam, lParam);
  LogInfo(Format("SendMessage(%d, %d, %d, %d)", static_cast<int32_t>(FAppRecHandle), static_cast<int32_t>(message),
                 static_cast<int32_t>(wParam), lParam));
  return true;
}
