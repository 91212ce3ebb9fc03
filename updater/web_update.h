#pragma once
// The web update client: fetches the update description over HTTP or HTTPS, compares the offered
// version with the caller's, remembers the check in the current user's registry, and downloads a
// file with progress events.
//
// Transfers go through libcurl with OpenSSL: TLS 1.2 or newer, the server's certificate chain and
// host name always verified (against the system's trusted roots, or the CA bundle given by
// `CABundle`). Only http and https are spoken, also after a redirect. Redirects are followed one
// by one (at most `kMaxRedirects`), each reported to OnRedirect.
//
// Registry state under HKEY_CURRENT_USER\<RegKey>:
//   "lastcheck"               REG_BINARY, 8 bytes: the local date-time number (IEEE-754 double,
//                             little-endian) of the last check that fetched, read and compared a
//                             description
//   "lastupdateversionfound"  REG_SZ: the four-part version that check was offered

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/exceptions.h"
#include "platform/win/registry.h"
#include "updater/date_time.h"
#include "updater/update_json.h"

// A failed transfer: connection, TLS, time-out, broken-off or incomplete body. The message is the
// transfer library's text, with the address.
class EHTTPError : public Exception {
 public:
  using Exception::Exception;
};

// A response with an error status; the message is the status line ("HTTP/1.1 404 Not Found").
class EHTTPProtocolError : public EHTTPError {
 public:
  EHTTPProtocolError(std::string message, int statusCode)
      : EHTTPError(std::move(message)), statusCode_(statusCode) {}
  int StatusCode() const noexcept { return statusCode_; }

 private:
  int statusCode_;
};

using THWebUpdateJSONOnDownloadEvent = std::function<void(
    const std::string& AURL, const std::string& ADstFileName, int64_t AWorkCountTotal, int64_t AWorkCount,
    bool& ACancel)>;
using THWebUpdateJSONOnRedirectEvent =
    std::function<void(const std::string& AOrigURL, std::string& ANewURL, bool& Handled)>;
using THWebUpdateJSONNotifyEvent = std::function<void()>;

class THWebUpdateJSON {
 public:
  static constexpr int kMaxRedirects = 15;

  // `registryEnv` nullptr: the process's registry.
  explicit THWebUpdateJSON(RegistryEnv* registryEnv = nullptr);
  ~THWebUpdateJSON();
  THWebUpdateJSON(const THWebUpdateJSON&) = delete;
  THWebUpdateJSON& operator=(const THWebUpdateJSON&) = delete;

  // Stored only; requests take the port from the address.
  int32_t HttpPort = 0;
  // Stored only; requests send the transfer library's own agent header.
  std::string WebAgent = "BRANTEKWebUpdater";
  // Registry key of the state relative to HKEY_CURRENT_USER.
  std::string RegKey;
  // A PEM file of trusted roots used in place of the system's; empty: the setting
  // VARNEX_UPDATE_CA_BUNDLE, and when that is empty the system's store.
  std::string CABundle;
  // A transfer that receives nothing for this many seconds fails (also the connect time-out), and
  // a text (GetText) has to arrive whole within it; 0: the setting VARNEX_UPDATE_TIMEOUT,
  // default 60.
  int32_t IdleTimeoutSeconds = 0;
  // A download (DownloadFileName) that has not ended within this many seconds fails; 0: no bound.
  int32_t DownloadTimeLimitSeconds = 0;
  // Refuse every address that is not https, also as the target of a redirect.
  bool RequireHttps = false;
  // The largest body GetText accepts; a larger one is refused before it is read (by its
  // announced length) or as soon as it exceeds the bound.
  static constexpr int64_t kMaxTextBytes = 1024 * 1024;
  // The largest download DownloadFileName accepts, in MiB: the setting VARNEX_UPDATE_MAX_DOWNLOAD_MB,
  // by default this.
  static constexpr int64_t kDefaultMaxDownloadMB = 4096;

  THWebUpdateJSONNotifyEvent OnAfterGetUpdateInfo;
  THWebUpdateJSONOnDownloadEvent OnDownloadStart, OnDownloadProgress, OnDownloadEnd;
  THWebUpdateJSONOnRedirectEvent OnRedirect;
  // Called by DownloadFileName with the complete temporary file before it is renamed over the
  // destination: its descriptor (read it with pread or through Sha512OfFile; never by a
  // name, which may name another file by then) and the destination's name for messages. An
  // exception refuses the file, which is then removed.
  std::function<void(int APartFd, const std::string& ADestFilename)> OnVerifyDownload;

  const std::string& WebJSONFilename() const { return webJSONFilename_; }
  // A different address clears UpdateInfo, is checked by ParseURL (its error leaves the old
  // address) and stored.
  void SetWebJSONFilename(const std::string& value);
  const std::string& WebUserName() const { return webUserName_; }
  const std::string& WebPassword() const { return webPassword_; }
  // Basic authentication is used while the trimmed user name is not empty. The credentials are
  // sent only to the host, port and scheme of the address first requested, never to a host that
  // a redirect leads to.
  void SetWebUserName(const std::string& value);
  void SetWebPassword(const std::string& value);

  THUpdateJSONObject& UpdateInfo() { return updateInfo_; }
  // Whether the last completed request and every redirect it followed used https.
  bool LastTransferWasHttps() const { return lastTransferHttps_; }

  // The state in the registry; a key that cannot be opened reads as 0 / "" and skips writes.
  TDateTime LastUpdateCheckDateTime();
  void SetLastUpdateCheckDateTime(TDateTime value);
  std::string LastUpdateVersion();
  // "" writes nothing; other text must be a version text (EConvertError otherwise).
  void SetLastUpdateVersion(const std::string& value);

  // Fetches the description and answers whether it offers a version above ACurVersion; a check
  // that got that far records the moment and the offered version. Errors propagate.
  bool CheckUpdateAvailable(const std::string& ACurVersion);
  // Fetches and reads the description; true when it names an installer (then OnAfterGetUpdateInfo).
  bool LoadUpdateJSONFromWeb(bool ARaiseError);
  // Downloads AURL into ADestFilename and answers the file's size. The body is written to a
  // temporary file (platform/base/temporary_file.h) and renamed over ADestFilename only when the
  // transfer ended complete and not empty and OnVerifyDownload accepted it; after a failure the
  // destination is untouched and the temporary is removed. A destination that is a link or not a
  // regular file is refused (EOSError). The body is bounded by MaxDownloadBytes, by its announced
  // length, and in time by DownloadTimeLimitSeconds. With AOpenedFd, it receives a read-only
  // descriptor (the caller closes it) of the very file written, under its final name. With
  // ADestFolderFd (a held folder, left open) the destination is ADestFilename's file-name part in
  // that folder, whatever its name names by then; ADestFilename still names it in messages.
  int64_t DownloadFileName(const std::string& AURL, const std::string& ADestFilename, int* AOpenedFd = nullptr,
                           int ADestFolderFd = -1);
  // The length the server announces for a HEAD request, -1 when none.
  int64_t GetURLFileSize(const std::string& AURL);

  // "http://" or "https://" (exact), then a host part up to the first "/", which starts the path.
  // Raises Exception "Nesprávná adresa URL: \"%s\"".
  static void ParseURL(const std::string& AURL, std::string& AHostName, std::string& AFileName);
  // The address with the password of its user information replaced by "***" (a user part
  // without a password, which is then a token, replaced whole), for logs and error texts.
  static std::string AddressForLog(const std::string& AURL);
  // SHA-512 of the file as Base64 in lines of 76 characters separated by CR LF.
  static std::string GetFileSHA512Hash(const std::string& AFilename);

  // The body of AURL; with AUTF8 the body is UTF-8 and trimmed of characters up to U+0020.
  // Transfer events are not raised. Errors propagate when ARaiseError, else give false.
  bool GetText(const std::string& AURL, bool AUTF8, bool ARaiseError, std::string& AText);

 private:
  struct Transfer;
  bool OpenRegistry();
  void CloseRegistry();
  bool DoCheckUpdateAvailable(const std::string& ACurVersion);
  int32_t TimeoutSeconds() const;
  static int64_t MaxDownloadBytes();
  // One request with redirects; the body goes to `sink` for 2xx responses only.
  void Perform(Transfer& transfer);

  RegistryEnv* registryEnv_;
  std::unique_ptr<TRegistry> reg_;
  THUpdateJSONObject updateInfo_;
  bool downloadEventsEnabled_ = true;
  std::string dstFileName_;
  std::string webJSONFilename_;
  std::string webUserName_;
  std::string webPassword_;
  bool lastTransferHttps_ = false;
};
