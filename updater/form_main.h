#pragma once
// The updater's main form. Created hidden: it reads the command line, configures the web update
// client and opens the log; one second later its timer runs the check once. A policy decides
// whether the server is asked at all; a newer version is offered to the user; an accepted
// installer is downloaded while the form shows the progress, checked and started. Each stage is
// reported to the caller's window with the message "REVEZIR_UVA_REDIZE" (WParam 1 newer version
// found, 2 none found, 4 download begins, 5 a transfer of the download ended; LParam 0), and the
// exit code tells the outcome (0 no check or a failed check, 1 newer version found, 2 none).
//
// The installer is downloaded only when the description came over https with the server's
// certificate verified, every redirect of it included, and the installer's address (and every
// redirect of it) is https too;
// plain http only with the setting VARNEX_UPDATE_ALLOW_HTTP=1. Otherwise the download is
// refused before it begins, logged and, unless silent, shown in a message box. When the
// description names a digest ("mxSHA512", hex or Base64; any other text refuses the download),
// the file must match it; it is then made executable for its owner (0700) and opened. A silent run's download ends within VARNEX_UPDATE_SILENT_LIMIT
// seconds of the start. The window has no system buttons; a close request and Esc act as "Storno".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/crypto/sha512_digest.h"
#include "platform/ui/actions.h"
#include "platform/ui/form.h"
#include "platform/ui/layout.h"
#include "platform/ui/std_controls.h"
#include "updater/command_line.h"
#include "updater/date_time.h"
#include "updater/form_update_available.h"
#include "updater/updater_log.h"
#include "updater/web_update.h"

class RegistryEnv;

struct TRenovaEnvironment {
  // The parameters after the program path.
  std::vector<std::string> Params;
  // The updater's program file: the log lies beside it, and the folder "temp" beside it is the
  // default download folder, where the user may write there (else his XDG folders take them).
  std::string ProgramFile;
  // The registry of the state (null: the process's registry).
  RegistryEnv* Registry = nullptr;
  // CallerNotifyMessage() in the program.
  uint32_t NotifyMessage = 0;
  // The clock of the progress display and the policy (null: Now).
  std::function<TDateTime()> Clock;
};

class TFormMain : public TForm {
 public:
  // Runs FormCreate; its errors (an invalid url or version parameter) propagate.
  TFormMain(TComponent* owner, TRenovaEnvironment environment);
  // Runs FormDestroy (the log is written); an error of writing it goes to the application's
  // exception handling.
  ~TFormMain() override;

  bool CheckForUpdates();
  bool CheckNeeded(TDateTime ALastCheck, const std::string& ALastVersionFound);
  // What the one-shot timer does: the check, then the application is told to terminate.
  void Timer1Timer();

  void ActionList1Execute(TAction* action, bool& handled);
  void ActionList1Update(TAction* action, bool& handled);
  void HWebUpdateJSON1AfterGetUpdateInfo();
  void HWebUpdateJSON1DownloadStart(const std::string& AURL, const std::string& ADstFileName, int64_t total,
                                    int64_t count, bool& ACancel);
  void HWebUpdateJSON1DownloadProgress(const std::string& AURL, const std::string& ADstFileName, int64_t total,
                                       int64_t count, bool& ACancel);
  void HWebUpdateJSON1DownloadEnd(const std::string& AURL, const std::string& ADstFileName, int64_t total,
                                  int64_t count, bool& ACancel);

  std::unique_ptr<THWebUpdateJSON> HWebUpdateJSON1;
  TImageList* cxImageList1;
  TActionList* ActionList1;
  TAction* ActionAbortDownload;
  TLayoutControl* dxLayoutControl1;
  TLayoutGroup* dxLayoutControl1Group_Root;
  TLayoutGroup* dxlgMain;
  TLayoutItem* dxliMainInfo;
  TLabel* lblMainInfo;
  TLayoutItem* dxlliVersionInfo;
  TLayoutItem* dxliProgress;
  TProgressBar* cxpgProgress;
  TLayoutGroup* dxLayoutGroup3;
  TLayoutItem* dxLayoutItem4;
  TButton* btnCancel;
  int TimerId() const { return timerId_; }

  THUpdaterLog& Log() { return FLog; }
  const std::string& LogFileName() const { return FLogFilename; }
  const TUpdaterParams& Params() const { return params_; }

 private:
  void FormCreate();
  void FormDestroy();
  bool CanNotifyCaller() const;
  bool NotifyCaller(uint32_t message, uint32_t wParam, int32_t lParam);
  void UpdateFound(const std::string& oldVersion, const std::string& newVersion, bool& accepted);
  void UpdateNotFound();
  // Shows the progress window and tells the caller that the download begins; only once nothing
  // is left to refuse before the download (the address, the download folder, the digest).
  void ShowProgressWindow();
  // The download folder: the downloaddir parameter, or DefaultDownloadFolder.
  std::string DownloadFolder() const;
  // Opens and checks the download folder into `folder` and answers the installer's name in it; a
  // refused folder raises and, unless silent, is named in a message box.
  std::string GetDownloadFileName(std::optional<TFileDescriptor>& folder);
  // Downloads into the held folder `folderFd` and starts what was downloaded from there, when it
  // matches `expected` (the description's digest, if it names one).
  void DownloadAndRun(const std::string& fileName, int folderFd, const std::optional<TSha512Digest>& expected);
  // Raises (after a message box unless silent) when the installer may not be downloaded: the
  // description or the installer's address is not https. Asked once the user has accepted,
  // before the progress window is shown.
  void RefuseUnsafeDownload();
  // The installer's digest the description names ("mxSHA512", hex or Base64); nothing when it
  // names none. A text that is neither raises (after a message box unless silent).
  std::optional<TSha512Digest> ExpectedDigest(const std::string& text);
  void LogInfo(const std::string& text) { FLog.Info(text); }
  void LogError(const std::string& text) { FLog.Error(text); }
  TDateTime Clock() const { return environment_.Clock ? environment_.Clock() : Now(); }

  TRenovaEnvironment environment_;
  TUpdaterParams params_;
  uint32_t FAppRecHandle = 0;
  uint32_t FAppRecMessage = 0;
  THUpdaterLog FLog;
  std::string FLogFilename;
  TDateTime FLastProgressCheck;
  bool FAbortDownload = false;
  bool descriptionHttps_ = false;  // the description of this check came over https, every redirect too
  std::chrono::steady_clock::time_point runStart_;
  bool created_ = false;
  int timerId_ = 0;
};
