/*
 * Fetches update descriptions and update files over HTTP or HTTPS with libcurl, and records in the
 * registry when updates were last checked for and which version was found. Perform drives one
 * Transfer through each redirect hop itself, so every target is checked for https, for the
 * redirect count and for the origin that credentials may go to. The static callbacks OnHeader,
 * OnProgress and OnBody only set flags and capture exceptions. After each hop Perform turns those
 * flags into exceptions in a fixed order. GetText keeps a bounded body in memory with download
 * events off; DownloadFileName streams to a temporary file that is verified and then renamed;
 * GetURLFileSize sends a HEAD request.
 */
#include "updater/web_update.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/base/base64.h"
#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "platform/base/text_encoding.h"
#include "platform/base/utf8_validity.h"
#include "platform/crypto/sha512_digest.h"

namespace {

// libcurl is initialised once per process, before the first handle.
void EnsureCurlInitialised() {
  // A function-local static is initialised once, thread-safely, so curl_global_init runs only when
  // the first object is constructed.
  static const bool initialised = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
}

// An unset variable and an empty one both give "".
std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The boundary where libcurl's codes become exceptions.
[[noreturn]] void RaiseCurlError(CURLcode code, const char* errorBuffer, const std::string& url) {
  // libcurl's error buffer is more specific than the generic text for the code. The address goes
  // through AddressForLog so that credentials in it are masked.
  std::string detail = errorBuffer && errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(code);
  throw EHTTPError(Format("%s (%s)", detail, THWebUpdateJSON::AddressForLog(url)));
}

// The body decoded as UTF-8: malformed sequences become U+FFFD, as the platform's decoder does.
std::string DecodeUTF8(std::string body) {
  // Valid text is returned unchanged; otherwise the round trip through UTF-16 replaces malformed
  // sequences.
  if (IsValidUtf8(body)) return body;
  return Utf16ToUtf8(Utf8ToUtf16(body));
}

// scheme://host:port of an address, lower case; "" when it cannot be parsed.
std::string OriginOf(const std::string& url) {
  CURLU* handle = curl_url();
  std::string origin;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = LowerCase(std::string(scheme) + "://" + host + ":" + port);
    }
    // curl_free does nothing on nullptr, so all three are freed whichever get failed.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return origin;
}

// A read-only descriptor of `name` in the folder `folderFd`, which must be the very file `fd`
// holds (not a link, not another file put under the name); `fileName` names it in messages.
int OpenSameFile(int folderFd, const std::string& name, const std::string& fileName, int fd) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link.
  const int opened = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) RaiseLastOSError(errno, fileName);
  struct stat held {
  }, named{};
  // The same device and inode mean the same file. If another file was put under the name after the
  // rename, its descriptor is closed before the exception is raised.
  if (::fstat(fd, &held) != 0 || ::fstat(opened, &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev) {
    ::close(opened);
    throw EOSError(Format("The download \"%s\" was replaced by another file", fileName), EEXIST);
  }
  return opened;
}

}  // namespace

// One request and the redirects it leads to.
struct THWebUpdateJSON::Transfer {
  // The current address; Perform replaces it with each redirect target.
  std::string url;
  bool head = false;
  bool events = false;  // raise the download events for the body
  // Receives the body of a 2xx response and adds to `received` what it has stored, also when it
  // fails part way.
  std::function<void(const char*, size_t)> sink;

  // Per response.
  long status = 0;
  std::string statusLine;
  // Content-Length of the current response; -1 when there is none.
  int64_t announced = -1;
  // Only the sink adds to it, so it counts the bytes actually stored.
  int64_t received = 0;
  // Set once OnDownloadStart has been raised for this response.
  bool begun = false;
  bool headersDone = false;  // the blank line after the headers of this response arrived
  bool cancelled = false;
  std::exception_ptr failure;
  // Set by Perform; gives the callbacks the handlers and dstFileName_.
  THWebUpdateJSON* owner = nullptr;

  // Bounds. A body larger than maxBody (-1: no bound) is refused, by its announced length when
  // there is one; a body longer than its announced length fails as soon as it exceeds it. No new
  // byte for idleSeconds fails the transfer; so does not ending within deadlineSeconds of the
  // start, when set (it spans the redirects).
  int64_t maxBody = -1;
  // Perform overwrites it with TimeoutSeconds().
  int32_t idleSeconds = 60;
  int32_t deadlineSeconds = 0;
  // Set once, before the first hop, so all redirects share one deadline.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool tooLarge = false;
  bool longerThanAnnounced = false;
  // Whether every address of the request and its redirects was https.
  bool httpsThroughout = true;
  bool stalled = false;
  bool overdue = false;
  curl_off_t lastBytes = 0;
  std::chrono::steady_clock::time_point lastProgress;

  // Only a 2xx body is content; redirect and error bodies are not.
  bool Delivers() const { return status >= 200 && status < 300; }

  // libcurl calls this once per header line of every response, interim and redirect responses
  // included. A status line starts a new response. Returning fewer bytes than were given aborts
  // the transfer with a write error, which Perform reports through tooLarge.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string line(data, bytes);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) {
      self->headersDone = true;
    } else if (line.rfind("HTTP/", 0) == 0) {
      self->headersDone = false;
      self->statusLine = line;
      self->announced = -1;
      const size_t blank = line.find(' ');
      // For "HTTP/1.1 200 OK" the blank is at index 8 and strtol reads 200. A line without a blank
      // gives 0, which does not deliver.
      self->status = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
    } else if (line.size() > 15 && SameText(line.substr(0, 15), "content-length:")) {
      // An unparsable value leaves announced at -1.
      if (auto length = TryStrToInt64(Trim(line.substr(15)))) self->announced = *length;
      // With maxBody 1048576 and Content-Length 2000000 on a 200 response, the body is refused
      // before any byte arrives. A redirect's length is not checked.
      if (self->Delivers() && self->maxBody >= 0 && self->announced > self->maxBody) {
        self->tooLarge = true;
        return 0;
      }
    }
    return bytes;
  }

  // libcurl calls this about once a second also while nothing arrives. A body whose headers have
  // arrived begins and reports its progress from here then too: a window that reacts only from
  // its progress handler stays answerable, and a cancel takes effect, while the server sends
  // nothing.
  static int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    // dlnow unchanged since the last call counts as idle. The idle clock runs from lastProgress,
    // which Perform resets for each response.
    const bool idle = dlnow == self->lastBytes;
    if (!idle) {
      self->lastBytes = dlnow;
      self->lastProgress = now;
    } else if (now - self->lastProgress > std::chrono::seconds(self->idleSeconds)) {
      self->stalled = true;
      return 1;
    }
    if (self->deadline && now > *self->deadline) {
      self->overdue = true;
      return 1;
    }
    // Progress is raised here only while idle, because OnBody raises it whenever bytes arrive;
    // this avoids reporting twice.
    if (idle && !self->head && self->headersDone && self->Delivers()) {
      try {
        if (self->begun)
          self->Raise(self->owner->OnDownloadProgress, self->announced, self->received);
        else
          self->Begin();
      } catch (...) {
        // Exceptions must not cross libcurl's C frames, so the exception is kept and Perform
        // rethrows it after curl_easy_perform returns.
        self->failure = std::current_exception();
        return 1;
      }
      if (self->cancelled) return 1;
    }
    return 0;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Returning the full count lets libcurl read and discard the body, so the response completes
    // normally.
    if (!self->Delivers()) return bytes;  // an error or redirect body is not the content
    // Checked before the sink, so nothing past the bound is stored. Example: maxBody 100, received
    // 90, a chunk of 20 is refused and 90 bytes stay stored.
    if (self->maxBody >= 0 && self->received + static_cast<int64_t>(bytes) > self->maxBody) {
      self->tooLarge = true;
      return 0;
    }
    // Example: announced 1000, received 990, a chunk of 20 sets longerThanAnnounced.
    if (self->announced >= 0 && self->received + static_cast<int64_t>(bytes) > self->announced) {
      self->longerThanAnnounced = true;
      return 0;
    }
    try {
      if (!self->begun) {
        self->Begin();
        // A cancel from OnDownloadStart stops the transfer before any byte is stored.
        if (self->cancelled) return 0;
      }
      self->sink(data, bytes);
      // received already includes this chunk, because the sink adds to it.
      self->Raise(self->owner->OnDownloadProgress, self->announced, self->received);
      if (self->cancelled) return 0;
    } catch (...) {
      self->failure = std::current_exception();
      return 0;
    }
    return bytes;
  }

  // The body's transfer begins: OnDownloadStart, once per response.
  void Begin() {
    // Set before the handler runs, so Perform still raises OnDownloadEnd when the handler throws.
    begun = true;
    Raise(owner->OnDownloadStart, announced, 0);
  }

  void Raise(const THWebUpdateJSONOnDownloadEvent& handler, int64_t total, int64_t count) {
    // Events are off while GetText runs (downloadEventsEnabled_) and for transfers without events,
    // such as HEAD requests.
    if (!events || !owner->downloadEventsEnabled_ || !handler) return;
    bool cancel = false;
    handler(url, owner->dstFileName_, total, count, cancel);
    // A handler can only set cancel; a later handler never clears it.
    if (cancel) cancelled = true;
  }
};

THWebUpdateJSON::THWebUpdateJSON(RegistryEnv* registryEnv) : registryEnv_(registryEnv) { EnsureCurlInitialised(); }

THWebUpdateJSON::~THWebUpdateJSON() { CloseRegistry(); }

void THWebUpdateJSON::ParseURL(const std::string& AURL, std::string& AHostName, std::string& AFileName) {
  std::string rest;
  if (AURL.rfind("http://", 0) == 0) {
    rest = AURL.substr(7);
  } else if (AURL.rfind("https://", 0) == 0) {
    rest = AURL.substr(8);
  } else {
    throw Exception(Format("Nesprávná adresa URL: \"%s\"", AURL));
  }
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) throw Exception(Format("Nesprávná adresa URL: \"%s\"", rest));
  AHostName = rest.substr(0, slash);
  AFileName = rest.substr(slash);
}

// An unchanged address keeps the loaded info. A new one clears the info before validation, so a
// rejected address leaves the info cleared and the old address kept. The parsed host and path are
// discarded.
void THWebUpdateJSON::SetWebJSONFilename(const std::string& value) {
  if (value == webJSONFilename_) return;
  updateInfo_.Clear();
  std::string host, path;
  ParseURL(value, host, path);
  webJSONFilename_ = value;
}

void THWebUpdateJSON::SetWebUserName(const std::string& value) { webUserName_ = value; }
void THWebUpdateJSON::SetWebPassword(const std::string& value) { webPassword_ = value; }

void THWebUpdateJSON::Perform(Transfer& transfer) {
  // Reset first, so any failure leaves it false.
  lastTransferHttps_ = false;
  if (RequireHttps && transfer.url.rfind("https://", 0) != 0) {
    throw EHTTPError(Format("Address refused, it is not https: %s", AddressForLog(transfer.url)));
  }
  const std::string firstOrigin = OriginOf(transfer.url);
  // A non-blank user name is enough to send credentials; the password may be empty.
  const bool withCredentials = !Trim(webUserName_).empty();
  // The CABundle property wins over the environment; with neither, libcurl's default store is
  // used.
  std::string caBundle = CABundle.empty() ? EnvText("VARNEX_UPDATE_CA_BUNDLE") : CABundle;
  const int32_t idle = TimeoutSeconds();
  transfer.owner = this;
  transfer.idleSeconds = idle;
  if (transfer.deadlineSeconds > 0) {
    transfer.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(transfer.deadlineSeconds);
  }

  // One handle per hop. Redirects are followed here, not by libcurl (FOLLOWLOCATION off).
  for (int redirects = 0;; ++redirects) {
    // It only ever turns false: a single plain-http hop marks the whole transfer.
    if (transfer.url.rfind("https://", 0) != 0) transfer.httpsThroughout = false;
    // Per-response state is reset, so a redirect response's length, status or progress never
    // carries into the next hop.
    transfer.status = 0;
    transfer.statusLine.clear();
    transfer.announced = -1;
    transfer.received = 0;
    transfer.begun = false;
    transfer.headersDone = false;
    transfer.lastBytes = 0;
    transfer.lastProgress = std::chrono::steady_clock::now();

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw EHTTPError("Cannot create an HTTP request");
    // libcurl writes its detailed message here; it lives on the stack for this hop's perform call.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which matters in threaded programs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.c_str());
    // Covers connecting only; once connected, OnProgress enforces the idle time.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(idle));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (transfer.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // Credentials go only to the scheme, host and port of the first address, never to a redirect
    // target elsewhere.
    if (withCredentials && OriginOf(transfer.url) == firstOrigin) {
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(h, CURLOPT_USERNAME, webUserName_.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, webPassword_.c_str());
    }

    const CURLcode code = curl_easy_perform(h);
    // OnBody is never called for an empty body, so Begin runs here and the start and end events
    // still pair.
    if (code == CURLE_OK && transfer.events && !transfer.head && !transfer.begun && transfer.Delivers()) {
      // An empty body is a transfer too: it begins and ends.
      transfer.Begin();
    }
    // Raised before any exception below, so every OnDownloadStart gets its OnDownloadEnd.
    if (transfer.begun) {
      // The end of every body transfer that began, also a broken-off or failed one, with what
      // was stored of it.
      transfer.Raise(OnDownloadEnd, transfer.announced, transfer.received);
    }
    // A handler's exception comes first, then the flags. The flags explain the write or abort
    // error that libcurl reports, so they are checked before the curl code.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    const std::string shown = AddressForLog(transfer.url);
    if (transfer.cancelled) throw EHTTPError(Format("Transfer of %s aborted", shown));
    if (transfer.tooLarge) {
      throw EHTTPError(Format("The response of %s is larger than %d bytes", shown, transfer.maxBody));
    }
    if (transfer.longerThanAnnounced) {
      throw EHTTPError(
          Format("The response of %s is longer than its announced length of %d bytes", shown, transfer.announced));
    }
    if (transfer.stalled) throw EHTTPError(Format("No data received for %d s (%s)", idle, shown));
    if (transfer.overdue) {
      throw EHTTPError(Format("Transfer not complete within %d s (%s)", transfer.deadlineSeconds, shown));
    }
    if (code != CURLE_OK) RaiseCurlError(code, errorBuffer, transfer.url);
    // A HEAD response has no body; its length comes from libcurl and is -1 when unknown.
    if (transfer.head && transfer.Delivers()) {
      curl_off_t length = -1;
      curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      transfer.announced = length;
    }

    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    // A 3xx without a Location is no redirect and falls through to the status error below.
    if (transfer.status >= 300 && transfer.status < 400 && location) {
      std::string target = location;
      bool handled = true;
      // The handler may change the target or refuse the redirect by clearing handled.
      if (OnRedirect) OnRedirect(transfer.url, target, handled);
      if (!handled) throw EHTTPProtocolError(transfer.statusLine, static_cast<int>(transfer.status));
      // redirects counts hops already followed, so the redirect response that comes after
      // kMaxRedirects followed hops raises.
      if (redirects >= kMaxRedirects) throw EHTTPError(Format("Too many redirects (%s)", shown));
      if (RequireHttps && target.rfind("https://", 0) != 0) {
        throw EHTTPError(Format("Redirect to an address that is not https refused: %s", AddressForLog(target)));
      }
      transfer.url = target;
      continue;
    }
    if (!transfer.Delivers()) {
      std::string line = transfer.statusLine.empty() ? Format("HTTP status %d", transfer.status) : transfer.statusLine;
      throw EHTTPProtocolError(line, static_cast<int>(transfer.status));
    }
    // Reached only on success.
    lastTransferHttps_ = transfer.httpsThroughout;
    return;
  }
}

// The body is held in memory, bounded by kMaxTextBytes and by a deadline equal to the idle
// timeout. Download events are switched back on on both paths. Returns false only when ARaiseError
// is false and the request failed.
bool THWebUpdateJSON::GetText(const std::string& AURL, bool AUTF8, bool ARaiseError, std::string& AText) {
  std::string body;
  Transfer transfer;
  transfer.url = AURL;
  transfer.sink = [&body, &transfer](const char* data, size_t size) {
    body.append(data, size);
    transfer.received += static_cast<int64_t>(size);
  };
  transfer.maxBody = kMaxTextBytes;
  transfer.deadlineSeconds = TimeoutSeconds();
  downloadEventsEnabled_ = false;
  try {
    Perform(transfer);
    downloadEventsEnabled_ = true;
  } catch (...) {
    downloadEventsEnabled_ = true;
    if (ARaiseError) throw;
    return false;
  }
  if (AUTF8) {
    // A UTF-8 body is decoded and trimmed; raw bytes are returned untrimmed.
    AText = Trim(DecodeUTF8(std::move(body)));
  } else {
    AText = body;
  }
  return true;
}

// The info is cleared first, so a failure leaves none. The result is true only when the JSON names
// an install address. With ARaiseError false, an exception from OnAfterGetUpdateInfo is swallowed
// too.
bool THWebUpdateJSON::LoadUpdateJSONFromWeb(bool ARaiseError) {
  bool result = false;
  try {
    updateInfo_.Clear();
    std::string text;
    GetText(webJSONFilename_, true, true, text);
    updateInfo_.LoadFromJSONStr(text);
    result = !updateInfo_.InstallURL.empty();
    if (result && OnAfterGetUpdateInfo) OnAfterGetUpdateInfo();
  } catch (...) {
    if (ARaiseError) throw;
  }
  return result;
}

bool THWebUpdateJSON::CheckUpdateAvailable(const std::string& ACurVersion) { return DoCheckUpdateAvailable(ACurVersion); }

// LoadUpdateJSONFromWeb(true) throws on failure, so the check time and version are stored only
// after a successful load.
bool THWebUpdateJSON::DoCheckUpdateAvailable(const std::string& ACurVersion) {
  const THDBVersion current(ACurVersion);
  LoadUpdateJSONFromWeb(true);
  const bool result = updateInfo_.Version > current;
  SetLastUpdateCheckDateTime(Now());
  SetLastUpdateVersion(VersionToStr(updateInfo_.Version));
  return result;
}

// With a folder descriptor, only the last part of ADestFilename is resolved inside that folder;
// otherwise ADestFilename is resolved from the working directory. Returns the number of bytes
// stored.
int64_t THWebUpdateJSON::DownloadFileName(const std::string& AURL, const std::string& ADestFilename, int* AOpenedFd,
                                          int ADestFolderFd) {
  const bool inHeldFolder = ADestFolderFd >= 0;
  const int folderFd = inHeldFolder ? ADestFolderFd : AT_FDCWD;
  const std::string destName = inHeldFolder ? ExtractFileName(ADestFilename) : ADestFilename;
  struct stat existing {};
  // A missing destination is allowed; an existing one must be a regular file. The link itself is
  // examined, not its target.
  if (::fstatat(folderFd, destName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(existing.st_mode)) {
      throw EOSError(Format("The download destination \"%s\" is a symbolic link", ADestFilename), ELOOP);
    }
    if (!S_ISREG(existing.st_mode)) {
      throw EOSError(Format("The download destination \"%s\" is not a regular file", ADestFilename), EINVAL);
    }
  }
  // Removed by its destructor unless renamed: a failed download leaves nothing behind.
  std::optional<TTemporaryFile> part;
  if (inHeldFolder) {
    part.emplace(ADestFolderFd, ADestFilename, 0600);
  } else {
    part.emplace(ADestFilename, 0600);
  }
  const int fd = part->Handle();
  Transfer transfer;
  transfer.url = AURL;
  transfer.events = true;
  transfer.maxBody = MaxDownloadBytes();
  transfer.deadlineSeconds = DownloadTimeLimitSeconds;
  // write may store fewer bytes than asked, so the sink loops and retries on EINTR. received
  // counts the bytes written, so after a failure it matches what is on disk.
  transfer.sink = [fd, &ADestFilename, &transfer](const char* data, size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        RaiseLastOSError(errno, ADestFilename);
      }
      data += written;
      size -= static_cast<size_t>(written);
      transfer.received += written;
    }
  };
  // Handlers receive it through Raise; it is cleared on both paths.
  dstFileName_ = ADestFilename;
  try {
    Perform(transfer);
    dstFileName_.clear();
    const std::string shown = AddressForLog(AURL);
    // Zero bytes counts as a failure, even for a 200 response with Content-Length 0.
    if (transfer.received == 0) throw EHTTPError(Format("Empty download of %s", shown));
    if (transfer.announced >= 0 && transfer.received != transfer.announced) {
      throw EHTTPError(Format("Incomplete transfer of %s: %d of %d bytes", shown, transfer.received,
                              transfer.announced));
    }
    // The verifier reads the complete content through fd before the rename. If it throws, the
    // temporary file is removed and the destination is left as it was.
    if (OnVerifyDownload) OnVerifyDownload(fd, ADestFilename);
    // rename replaces a link planted under the destination's name, never what it points at.
    part->RenameOverTargetDurably();
    // Opened after the rename and checked against the temporary file's descriptor.
    if (AOpenedFd) *AOpenedFd = OpenSameFile(folderFd, destName, ADestFilename, fd);
  } catch (...) {
    dstFileName_.clear();
    throw;
  }
  return transfer.received;
}

// A HEAD request with no events. Returns -1 when no length is announced; a status other than 2xx
// raises.
int64_t THWebUpdateJSON::GetURLFileSize(const std::string& AURL) {
  Transfer transfer;
  transfer.url = AURL;
  transfer.head = true;
  Perform(transfer);
  return transfer.announced;
}

std::string THWebUpdateJSON::AddressForLog(const std::string& AURL) {
  const size_t schemeEnd = AURL.find("://");
  if (schemeEnd == std::string::npos) return AURL;
  const size_t authorityStart = schemeEnd + 3;
  const size_t authorityEnd = std::min(AURL.find_first_of("/?#", authorityStart), AURL.size());
  const size_t at = AURL.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at == std::string::npos || at < authorityStart) return AURL;
  const size_t colon = AURL.find(':', authorityStart);
  // A user part without a password is a token itself: masked whole.
  if (colon == std::string::npos || colon > at) return AURL.substr(0, authorityStart) + "***" + AURL.substr(at);
  return AURL.substr(0, colon + 1) + "***" + AURL.substr(at);
}

int64_t THWebUpdateJSON::MaxDownloadBytes() {
  // An unset or non-numeric variable gives the default, and so does 0, a negative value or 2^40
  // MiB or more. Example: "200" gives 209715200 bytes.
  const int64_t mebibytes = TryStrToInt64(EnvText("VARNEX_UPDATE_MAX_DOWNLOAD_MB")).value_or(kDefaultMaxDownloadMB);
  return (mebibytes > 0 && mebibytes < (int64_t{1} << 40) ? mebibytes : kDefaultMaxDownloadMB) * 1024 * 1024;
}

// A positive property wins; otherwise the environment variable is used. A value that is
// non-positive or unparsable falls back to 60.
int32_t THWebUpdateJSON::TimeoutSeconds() const {
  int32_t seconds = IdleTimeoutSeconds;
  if (seconds <= 0) seconds = StrToIntDef(EnvText("VARNEX_UPDATE_TIMEOUT"), 60);
  return seconds > 0 ? seconds : 60;
}

namespace {

// The digest's 64 raw bytes are Base64 encoded, not hex.
std::string DigestText(const TSha512Digest& digest) {
  return MimeBase64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

std::string THWebUpdateJSON::GetFileSHA512Hash(const std::string& AFilename) {
  return DigestText(Sha512OfFile(AFilename));
}

// The key is opened lazily and kept until CloseRegistry. A blank RegKey means nothing is stored.
// OpenKey with true creates the key when it is missing. On failure reg_ stays null, so the next
// call tries again.
bool THWebUpdateJSON::OpenRegistry() {
  if (reg_) return true;
  if (Trim(RegKey).empty()) return false;
  auto reg = std::make_unique<TRegistry>(registryEnv_);
  reg->SetRootKey(HKEY_CURRENT_USER);
  if (!reg->OpenKey(RegKey, true)) return false;
  reg_ = std::move(reg);
  return true;
}

void THWebUpdateJSON::CloseRegistry() {
  if (reg_) reg_->CloseKey();
  reg_.reset();
}

TDateTime THWebUpdateJSON::LastUpdateCheckDateTime() {
  // A missing value gives a default TDateTime. The value is stored as the raw bytes of a double.
  if (!OpenRegistry() || !reg_->ValueExists("lastcheck")) return TDateTime{};
  double value = 0;
  reg_->ReadBinaryData("lastcheck", &value, sizeof value);
  return TDateTime{value};
}

void THWebUpdateJSON::SetLastUpdateCheckDateTime(TDateTime value) {
  if (OpenRegistry()) reg_->WriteBinaryData("lastcheck", &value.Value, sizeof value.Value);
}

std::string THWebUpdateJSON::LastUpdateVersion() {
  if (!OpenRegistry() || !reg_->ValueExists("lastupdateversionfound")) return "";
  return reg_->ReadString("lastupdateversionfound");
}

void THWebUpdateJSON::SetLastUpdateVersion(const std::string& value) {
  // An empty version is not stored; the text goes through THDBVersion::StrToVersion before it is
  // written.
  if (value.empty()) return;
  THDBVersion::StrToVersion(value);
  if (OpenRegistry()) reg_->WriteString("lastupdateversionfound", value);
}
