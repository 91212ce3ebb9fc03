// reghammer <group> <count>
//   group: "foto" (photo group) or "proxy" (proxy group, with enciphered values); both live in
//   the local-machine hive. Save number i (0 <= i < count) stores values derived from i, so a
//   reader can tell which save it sees: foto sets every integer to i and the printers to
//   "black-<i>"/"color-<i>"; proxy sets HTTPProxyPort to i and the user names and passwords to
//   "<name>-<i>". The hive folder is the setting VARNEX_REGISTRY_DIR.
// Before each save the previous one is read back from the hive by a fresh store: a save that
// another process overwrote is reported as lost.
// Exit code 0 when every save succeeded and none was lost; 1 with the error on standard error;
// 2 for bad arguments; 3 when a save was lost.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "database/settings/hv_settings_groups.h"
#include "platform/crypto/rc6_cipher.h"

namespace {

void SaveFoto(THVRWelderFotoSettings& foto, int i) {
  foto.BlackPrinter = "black-" + std::to_string(i);
  foto.ColorPrinter = "color-" + std::to_string(i);
  for (int32_t* field : {&foto.EN13133FotoLeft, &foto.EN13133FotoTop, &foto.EN1418FotoLeft, &foto.EN1418FotoTop,
                         &foto.EN17660FotoLeft, &foto.EN17660FotoTop, &foto.EN287FotoLeft, &foto.EN287FotoTop,
                         &foto.EN13067PrintLeft, &foto.EN13067PrintTop}) {
    *field = i;
  }
  foto.Save();
}

void SaveProxy(THVRProxySettings& proxy, int i) {
  const std::string n = std::to_string(i);
  proxy.HTTPProxyPort = i;
  proxy.HTTPProxyServer = "proxy-" + n;
  proxy.HTTPProxyUserName = "httpuser-" + n;
  proxy.HTTPProxyPassword = "httppass-" + n;
  proxy.FTPProxyUserName = "ftpuser-" + n;
  proxy.FTPProxyPassword = "ftppass-" + n;
  proxy.Save();
}

// True when the hive holds save number i of the group.
bool HoldsSave(const std::string& group, TDCP_rc6& cipher, int i) {
  THVRegistry store;
  store.DCP_RC6 = &cipher;
  const std::string n = std::to_string(i);
  if (group == "foto") {
    THVRWelderFotoSettings& foto = store.WelderFotoSettings();
    foto.Load();
    return foto.BlackPrinter == "black-" + n && foto.EN13067PrintTop == i;
  }
  THVRProxySettings& proxy = store.ProxySettings();
  proxy.Load();
  return proxy.HTTPProxyServer == "proxy-" + n && proxy.HTTPProxyPort == i && proxy.FTPProxyPassword == "ftppass-" + n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reghammer foto|proxy <count>\n");
    return 2;
  }
  const std::string group = argv[1];
  const int count = std::atoi(argv[2]);
  if ((group != "foto" && group != "proxy") || count <= 0) {
    std::fprintf(stderr, "reghammer: bad arguments\n");
    return 2;
  }
  try {
    TDCP_rc6 cipher;
    THVRegistry store;
    store.DCP_RC6 = &cipher;
    for (int i = 0; i < count; ++i) {
      if (i > 0 && !HoldsSave(group, cipher, i - 1)) {
        std::fprintf(stderr, "reghammer: save %d of %s was lost\n", i - 1, group.c_str());
        return 3;
      }
      if (group == "foto") {
        SaveFoto(store.WelderFotoSettings(), i);
      } else {
        SaveProxy(store.ProxySettings(), i);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reghammer: %s\n", e.what());
    return 1;
  }
  return 0;
}
