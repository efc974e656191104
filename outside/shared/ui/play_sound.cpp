// The suite's event sounds. The file of an event is the user's value of that name under the
// settings key "Sounds", else the key of that name in [Sounds] of the settings file; environment
// references in it are expanded. QSoundEffect plays it unless a player was set.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <mutex>

#include "core/folders.h"
#include "core/ini.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/win/registry.h"

namespace {

constexpr char kSoundsKey[] = "Software\\Orlex Software\\Quarn32\\3.0\\Sounds";
constexpr int kLongestWaitMs = 30000;

std::mutex g_playerLock;
qn::shared::SoundPlayer g_player = nullptr;

std::string soundFile(const char* event) {
  std::string file;
  if (plat::regGetString(plat::kHKeyCurrentUser, kSoundsKey, event, file) != 0 || file.empty()) {
    char buf[260] = {};
    qnscfgGetProfileString("Sounds", event, "", buf, sizeof buf);
    file = buf;
  }
  return file.empty() ? file : qn::expandEnvironment(file, qn::processEnvironment);
}

bool playEffect(const std::string& file, bool wait) {
  if (QCoreApplication::instance() == nullptr) return false;
  // One effect at a time, as the system's player did: a new sound replaces the one playing.
  static QSoundEffect* effect = nullptr;
  if (effect == nullptr) effect = new QSoundEffect(QCoreApplication::instance());
  effect->stop();
  effect->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
  if (effect->status() == QSoundEffect::Error) return false;
  effect->play();
  if (wait) {
    QEventLoop loop;
    QObject::connect(effect, &QSoundEffect::playingChanged, &loop, [&] {
      if (!effect->isPlaying()) loop.quit();
    });
    QObject::connect(effect, &QSoundEffect::statusChanged, &loop, [&] {
      if (effect->status() == QSoundEffect::Error) loop.quit();
    });
    QTimer::singleShot(kLongestWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return effect->status() != QSoundEffect::Error;
}

}  // namespace

namespace qn::shared {
void setSoundPlayer(SoundPlayer player) {
  std::lock_guard hold(g_playerLock);
  g_player = player;
}
}  // namespace qn::shared

QN_API bool Quarn32PlaySoundFile(const char* file, bool wait) {
  if (file == nullptr || *file == '\0' || !QFileInfo(QString::fromUtf8(file)).isFile()) return false;
  qn::shared::SoundPlayer player;
  {
    std::lock_guard hold(g_playerLock);
    player = g_player;
  }
  return player ? player(file, wait) : playEffect(file, wait);
}

QN_API bool Quarn32PlaySound(const char* event, bool wait) {
  if (event == nullptr || *event == '\0') return false;
  return Quarn32PlaySoundFile(soundFile(event).c_str(), wait);
}
