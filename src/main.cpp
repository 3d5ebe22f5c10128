// The program's entry: banner, settings, start-up gates, credentials, then the
// web server until the run ends on SIGTERM, SIGINT, RESTART or UPDATE.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "auth/auth.hpp"
#include "button/button.hpp"
#include "buildinfo/buildinfo.hpp"
#include "common/cancel_context.hpp"
#include "config/config.hpp"
#include "log/log.hpp"
#include "server/http.hpp"
#include "server/server.hpp"
#include "updater/updater.hpp"

namespace asio = boost::asio;
using namespace telvo;

namespace {

// Installs the latest version and restarts in place; on any failure start-up
// goes on with the running program.
asio::awaitable<void> tryUpdateApp(updater::Updater& upd) {
  auto latest = co_await upd.GetLatestVersion();
  if (!latest) {
    std::printf("Не удалось получить информацию о последней доступной версии приложения\n%s\n",
                latest.error().Message().c_str());
    co_return;
  }
  std::printf("Создание резервной копии перед обновлением\n");
  if (auto err = upd.CreateBackup()) {
    std::printf("Не удалось создать резервную копию\n%s\n", err.Message().c_str());
    co_return;
  }
  std::printf("Обновление...\n");
  if (auto err = co_await upd.UpdateTo(*latest)) {
    std::printf("Не удалось обновить приложение, восстановление резервной копии\n%s\n", err.Message().c_str());
    if (auto restoreErr = upd.RestoreBackup()) {
      std::printf("Не удалось восстановить из резервной копии\n%s\n", restoreErr.Message().c_str());
    }
    co_return;
  }
  std::printf("Обновление успешно установлено!\n");
  std::printf("Перезагрузка приложения...\n");
  std::fflush(stdout);
  // Returns only on failure; start-up then goes on with the old image.
  (void)upd.Reboot();
}

// The update check, the update at start and the start button, in this order.
asio::awaitable<void> startupGates(updater::Updater& upd, const config::Config& cfg, CancelContext& shutdownCtx) {
  auto need = co_await upd.CheckUpdateNeed();
  if (!need) {
    std::printf("Не удалось получить информацию об обновлениях\n%s\n", need.error().Message().c_str());
  } else if (*need) {
    auto latest = co_await upd.GetLatestVersion();
    std::printf("Доступна новая версия приложения: %s\n", latest ? latest->String().c_str() : "0.0.0");
    if (cfg.Autoupdate) co_await tryUpdateApp(upd);
  }
  if (cfg.Autostart) co_return;
  auto startButton = button::Button::New(cfg.ButtonGPIOName, cfg.ButtonHoldTime);
  std::printf("Для запуска веб-конфигуратора удерживайте кнопку %d секунд\n", cfg.ButtonHoldTime);
  co_await startButton.WaitForPress(shutdownCtx);
  // A signal during the wait ends the process here: the port never opens.
  if (shutdownCtx.Done()) {
    std::fflush(stdout);
    std::_Exit(0);
  }
}

asio::awaitable<void> run(int argc, char** argv, CancelContext& shutdownCtx) {
  auto ex = co_await asio::this_coro::executor;

  auto loaded = config::Load(argc, argv);
  if (!loaded) {
    std::printf("Не удалось загрузить настройки\n");
    log::Fatal(loaded.error().Message());
  }
  config::Config cfg = std::move(*loaded);
  std::printf("Загрузка настроек из %s\n", cfg.ConfigPath.c_str());
  config::SetLogLevel(cfg.LogLevel);

  auto upd = updater::Updater::New(cfg.UpdateServer);
  co_await startupGates(upd, cfg, shutdownCtx);

  auto credentials = auth::Service::New(cfg.SecretPath);
  if (auto err = credentials.Init()) {
    log::Fatal("Не удалось загрузить данные авторизации\n" + err.Message());
  }

  server::WebApp app(ex, server::FileSet(server::EmbeddedFileList()));
  WaitGroup shutdownWg(ex);
  server::Server srv(ex, cfg, credentials, upd, shutdownCtx, [&shutdownCtx] { shutdownCtx.Cancel(); }, shutdownWg);
  server::AttachRoutes(srv, app);

  shutdownWg.Add(2);
  asio::co_spawn(ex, srv.Run(), [&shutdownWg](std::exception_ptr) { shutdownWg.Done(); });
  asio::co_spawn(
      ex,
      [&]() -> asio::awaitable<void> {
        co_await shutdownCtx.Wait();
        app.Shutdown();
      },
      [&shutdownWg](std::exception_ptr) { shutdownWg.Done(); });

  std::printf("Сервер запущен на порту %d\n", cfg.ListenPort);
  if (auto err = app.Listen(cfg.ListenPort)) log::Fatal(err.Message());
  // A signal that came before listening began must still end the run.
  if (shutdownCtx.Done()) app.Shutdown();
  co_await app.Serve();
  co_await shutdownWg.Wait();
}

}  // namespace

int main(int argc, char** argv) {
  // Operator messages go out line by line even when stdout is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%s %s %s\n", std::string(buildinfo::ProgramName).c_str(), std::string(buildinfo::Arch).c_str(),
              std::string(buildinfo::Version).c_str());

  asio::io_context io(1);
  CancelContext shutdownCtx(io.get_executor());

  // The first signal ends the run; later ones are caught and do nothing, so
  // the ending is never cut short.
  asio::signal_set signals(io, SIGTERM, SIGINT);
  std::function<void(const boost::system::error_code&, int)> onSignal =
      [&](const boost::system::error_code& ec, int) {
        if (ec) return;
        shutdownCtx.Cancel();
        signals.async_wait(onSignal);
      };
  signals.async_wait(onSignal);

  asio::co_spawn(io, run(argc, argv, shutdownCtx), [&](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log::Fatal(ex.what());
      }
    }
    boost::system::error_code ignored;
    signals.cancel(ignored);
    io.stop();
  });
  io.run();
  shutdownCtx.Cancel();
  return 0;
}
