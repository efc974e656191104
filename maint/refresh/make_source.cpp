/*
 * Builds a definitions source: a package, its stamp and one signature over both. The command line
 * is turned into options, the definitions are checked, the signing key is loaded or created, and
 * the three images are made in memory before the first of them is written. An error up to that
 * point leaves the source's earlier files as they were. Each file is written under a temporary
 * name and renamed, and registering the public key comes last.
 */
#include "maint/refresh/make_source.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/checksums.h"
#include "core/folders.h"
#include "core/le_bytes.h"
#include "core/startup.h"
#include "core/version_info.h"
#include "maint/refresh/update_check.h"
#include "maint/refresh/update_package.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"

namespace qn::refresh {
namespace {

constexpr u32 kScrambleKey = 7;

std::string words(u32 rc) {
  const char* text = plat::win32ErrorText(rc);
  return text ? text : "error " + std::to_string(rc);
}

// Writes to name.new and renames it over the target, so a reader of the target finds the old
// content or the new, not a part. O_NOFOLLOW makes the open fail when the temporary name is a
// symbolic link.
u32 writeFile(const std::string& name, const std::vector<u8>& data, mode_t mode) {
  const std::string temp = name + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return plat::win32FromErrno(errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal came before a byte was written, so the same write is tried again. A short write
      // is no error either: done moves on and the loop writes the rest.
      if (errno == EINTR) continue;
      // errno is translated before close and unlink, which may change it.
      const u32 rc = plat::win32FromErrno(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return rc;
    }
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so that after a crash the final name does not stand for
  // content that never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), name.c_str()) != 0) {
    const u32 rc = plat::win32FromErrno(errno);
    ::unlink(temp.c_str());
    return rc;
  }
  return 0;
}

// The digest covers the whole image with its own 16 bytes taken as zero, so a check has to zero
// them as well. A change to the image after this call makes the digest wrong. The image must hold
// at least 16 bytes.
void stampImage(std::vector<u8>& image) {
  std::memset(image.data(), 0, 16);
  u8 digest[16];
  aGenerateHash128(image.data(), static_cast<u32>(image.size()), digest);
  std::memcpy(image.data(), digest, 16);
}

// The encoded length counts a closing zero: 32 bytes give 44 characters and need 45. The resize
// drops that zero from the string.
std::string base64(const u8* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The key file holds the base64 of the 64-byte secret key and a line end.
u32 loadOrMakeKey(const std::string& file, std::array<u8, crypto_sign_SECRETKEYBYTES>& secret,
                  PublicKey& pub, bool& made, std::string& message) {
  std::vector<u8> text;
  if (readWholeFile(file, 1024, text) == 0) {
    std::string line(text.begin(), text.end());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t len = 0;
    // A text that does not decode, or decodes to another length than a secret key, is an error.
    // The file is not replaced, since it may be something else the user named by mistake.
    if (sodium_base642bin(secret.data(), secret.size(), line.data(), line.size(), nullptr, &len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != secret.size()) {
      message = file + " is no signing key of QnMakeUpdate";
      return plat::kErrInvalidData;
    }
    // An Ed25519 secret key in libsodium's form contains the public key, so the file need not
    // store it separately.
    crypto_sign_ed25519_sk_to_pk(pub.data(), secret.data());
    made = false;
    return 0;
  }
  // A file that exists but could not be read must not be taken for a missing one: a new key
  // written over it would lose the old one, and computers that registered the old public half
  // would refuse later packages.
  if (::access(file.c_str(), F_OK) == 0) {
    message = file + " cannot be read";
    return plat::kErrAccessDenied;
  }
  crypto_sign_keypair(pub.data(), secret.data());
  const std::string line = base64(secret.data(), secret.size()) + "\n";
  if (u32 rc = writeFile(file, std::vector<u8>(line.begin(), line.end()), 0600)) {
    message = "the key " + file + " could not be written: " + words(rc);
    return rc;
  }
  made = true;
  return 0;
}

}  // namespace

std::vector<u8> definitionsPackage(const std::vector<u8>& definitions, u32 versionHigh,
                                   u32 versionLow) {
  // The image is the stamp, one command record and the payload, in that order. Record fields not
  // set below stay zero.
  std::vector<u8> image(kPackageStampSize + kCommandRecordSize, 0);
  u8* record = image.data() + kPackageStampSize;
  le::wr32(record, kScrambleKey);
  std::strcpy(reinterpret_cast<char*>(record + 4), "ro\\Quarn32.qdf");
  le::wr32(record + 264, kCmdFile);
  le::wr32(record + 272, versionLow);
  le::wr32(record + 276, versionHigh);
  le::wr32(record + 304, static_cast<u32>(definitions.size()));
  // The first four bytes stay readable, as they hold the key that undoes the rest.
  aSimpleCipher(record + 4, kCommandRecordSize - 4, kScrambleKey);
  // The payload's place is kept as an offset because the insert may move the vector's memory;
  // record must not be used after it.
  const size_t payload = image.size();
  image.insert(image.end(), definitions.begin(), definitions.end());
  aSimpleCipher(image.data() + payload, static_cast<u32>(definitions.size()), kScrambleKey);
  // The stamp comes last, since it covers the scrambled bytes.
  stampImage(image);
  return image;
}

u32 makeDefinitionsSource(const MakeSourceOptions& o, std::string& message) {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure.
  if (sodium_init() < 0) {
    message = "libsodium could not start";
    return plat::kErrGenFailure;
  }
  std::vector<u8> definitions;
  if (u32 rc = readWholeFile(o.definitions, u64{512} << 20, definitions)) {
    message = o.definitions + " cannot be read: " + words(rc);
    return rc;
  }
  // This test comes before the folder and the key are made, so a wrong input file leaves neither
  // behind.
  if (!definitionsImageReadable(definitions)) {
    message = o.definitions + " is no virus definitions file (such as the build's Quarn32.qdf)";
    return kErrNotDefinitions;
  }
  // The installer compares this version with the installed file's, read the same way.
  u32 high = 0, low = 0;
  aGetVersionNumber(o.definitions.c_str(), 1, &high, &low);
  std::error_code ec;
  std::filesystem::create_directories(o.folder, ec);
  if (ec) {
    message = "the folder " + o.folder + " cannot be made: " + ec.message();
    return plat::kErrAccessDenied;
  }
  std::array<u8, crypto_sign_SECRETKEYBYTES> secret{};
  PublicKey pub{};
  bool made = false;
  if (u32 rc = loadOrMakeKey(o.keyFile, secret, pub, made, message)) return rc;

  const std::vector<u8> package = definitionsPackage(definitions, high, low);
  std::vector<u8> stamp(kStampFileSize, 0);
  // The number follows the 16-byte digest and is covered by it, so it must be set before
  // stampImage.
  le::wr32(stamp.data() + 16, o.stamp ? o.stamp : static_cast<u32>(std::time(nullptr)));
  stampImage(stamp);
  // The signed message is the context without its closing zero, then the stamp, then the package.
  // Signing the last two together ties them: a newer stamp put beside an older package no longer
  // fits the signature.
  std::vector<u8> signed_(kSignatureContext, kSignatureContext + sizeof kSignatureContext - 1);
  signed_.insert(signed_.end(), stamp.begin(), stamp.end());
  signed_.insert(signed_.end(), package.begin(), package.end());
  std::vector<u8> signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, signed_.data(), signed_.size(), secret.data());
  sodium_memzero(secret.data(), secret.size());

  const std::string base = (std::filesystem::path(o.folder) / kDefinitionsPackage).string();
  // Dropping the last letter gives the name that stampSourceFor derives from the package's
  // address, so the two have to stay in step.
  const std::string stampName = base.substr(0, base.size() - 1);  // "qdf30.tm"
  // The stamp last: a source is complete once its stamp is newer.
  using Out = std::pair<std::string, const std::vector<u8>*>;
  for (const auto& [name, data] :
       {Out{base, &package}, Out{base + ".sig", &signature}, Out{stampName, &stamp}}) {
    if (u32 rc = writeFile(name, *data, 0644)) {
      message = name + " could not be written: " + words(rc);
      return rc;
    }
  }
  message = "wrote " + base + ", its stamp and its signature";
  if (made) message += "; made the signing key " + o.keyFile;
  if (o.registerKey) {
    const std::string key = base64(pub.data(), pub.size());
    std::string keys;
    plat::regGetString(plat::kHKeyLocalMachine, kProductRegistryKey, "UpdatePublicKeys", keys);
    bool known = false;
    // Decoded keys are compared, not their text, so a second run with the same key adds no
    // duplicate.
    for (const PublicKey& k : parsePublicKeys(keys)) known |= k == pub;
    if (!known) {
      keys += (keys.empty() ? "" : ";") + key;
      // The source is already complete here. The error still goes back to the caller, with a
      // message that names both the written files and the key to add by hand.
      if (u32 rc = plat::regSetString(plat::kHKeyLocalMachine, kProductRegistryKey,
                                      "UpdatePublicKeys", keys)) {
        message += "; the public key could not be registered (" + words(rc) + "): add " + key +
                   " to UpdatePublicKeys as root";
        return rc;
      }
      message += "; registered its public key " + key;
    } else {
      message += "; its public key is registered";
    }
  }
  return 0;
}

int makeSourceMain(int argc, char** argv) {
  MakeSourceOptions o;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--key=", 0) == 0) {
      o.keyFile = a.substr(6);
    } else if (a.rfind("--stamp=", 0) == 0) {
      o.stamp = static_cast<u32>(std::strtoul(a.c_str() + 8, nullptr, 10));
    } else if (a == "--no-register") {
      o.registerKey = false;
    } else if (!a.empty() && a[0] == '-') {
      // An unknown option empties the list, so the count test below fails and the usage is
      // printed.
      plain.clear();
      break;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) {
    std::fprintf(stderr,
                 "usage: QnMakeUpdate [--key=FILE] [--stamp=N] [--no-register] DEFINITIONS "
                 "FOLDER\n"
                 "  writes FOLDER/qdf30.tmd (installs DEFINITIONS), qdf30.tm and qdf30.tmd.sig;\n"
                 "  the key (default: update-signing.key in the data folder) is made when "
                 "missing\n  and its public half added to UpdatePublicKeys\n");
    return 87;
  }
  o.definitions = plain[0];
  o.folder = plain[1];
  qncoreInitialize(nullptr, false, nullptr);
  if (o.keyFile.empty())
    o.keyFile = (std::filesystem::path(orxGetRWFolder()) / "update-signing.key").string();
  std::string message;
  const u32 rc = makeDefinitionsSource(o, message);
  std::fprintf(rc ? stderr : stdout, "QnMakeUpdate: %s\n", message.c_str());
  if (rc == 0)
    std::printf("QnMakeUpdate: set %s as the location on the Updates page of the settings\n",
                o.folder.c_str());
  qncoreClose(false);
  // An exit status keeps only the low 8 bits, in which an error code of 256 would read as success;
  // so every error from the run becomes 1.
  return rc == 0 ? 0 : 1;
}

}  // namespace qn::refresh
