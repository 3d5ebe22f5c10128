// The host's own commands, carried out one at a time on the router task.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <cstdio>
#include <cstdlib>

#include "auth/auth.hpp"
#include "buildinfo/buildinfo.hpp"
#include "config/config.hpp"
#include "log/log.hpp"
#include "server/server_impl.hpp"
#include "updater/updater.hpp"

namespace telvo::server {

namespace asio = boost::asio;

// Each lambda captures this, so the Impl must outlive every routed call. On replaces any earlier
// handler for the same type.
void Server::Impl::registerHandler() {
  // Plain lambdas: g++ 12 miscompiles coroutines called through member pointers.
  mux.On("PING", [this](command::Context ctx) { return handlePing(std::move(ctx)); });
  mux.On("UPDATE", [this](command::Context ctx) { return handleUpdate(std::move(ctx)); });
  mux.On("VERSION", [this](command::Context ctx) { return handleVersion(std::move(ctx)); });
  mux.On("CONFIG_GET", [this](command::Context ctx) { return handleConfigGet(std::move(ctx)); });
  mux.On("CONFIG_PUT", [this](command::Context ctx) { return handleConfigPut(std::move(ctx)); });
  mux.On("RESTART", [this](command::Context ctx) { return handleRestart(std::move(ctx)); });
  mux.On("PASSWD", [this](command::Context ctx) { return handlePasswd(std::move(ctx)); });
}

// Like the other handlers here, this one ignores the error code its reply returns.
asio::awaitable<void> Server::Impl::handlePing(command::Context ctx) { co_await ctx.ReplyString("PONG.{[]}"); }

asio::awaitable<void> Server::Impl::handleVersion(command::Context ctx) {
  updater::Version latest = co_await latestVersion();
  // Three space-separated fields: the running version, the architecture and the latest version's
  // String().
  std::string payload = std::string(buildinfo::Version) + " " + std::string(buildinfo::Arch) + " " + latest.String();
  co_await ctx.Reply("VERSION", payload);
}

asio::awaitable<void> Server::Impl::handleConfigGet(command::Context ctx) {
  auto bytes = config::LoadAsBytes();
  if (!bytes) {
    log::Debug("Cant read config file", {{"error", bytes.error()}});
    co_return;
  }
  // The file bytes go into the frame as they are, unescaped. A read failure above sends no reply
  // at all.
  std::string frame = "CONFIG_GET.{[" + *bytes + "]}";
  auto replying = ctx.ReplyBytes(std::move(frame));
  co_await std::move(replying);
}

asio::awaitable<void> Server::Impl::handleConfigPut(command::Context ctx) {
  auto decoded = config::Decode(ctx.Payload());
  if (!decoded) {
    log::Error("Cannot decode config", {{"error", decoded.error()}});
    co_await ctx.ReplyString("CONFIG_PUT.{[0]}");
    co_return;
  }
  if (auto err = decoded->Save()) {
    log::Error("Cannot save config", {{"error", err}});
    co_await ctx.ReplyString("CONFIG_PUT.{[0]}");
    co_return;
  }
  // cfg is replaced only after Save succeeds, so a failed save leaves the settings in memory
  // untouched.
  cfg = std::move(*decoded);
  co_await ctx.ReplyString("CONFIG_PUT.{[1]}");
}

asio::awaitable<void> Server::Impl::handlePasswd(command::Context ctx) {
  // An empty payload is refused without calling ChangeCredentials.
  if (ctx.Payload().empty()) {
    co_await ctx.ReplyString("PASSWD.{[0]}");
    co_return;
  }
  if (auto err = auther.ChangeCredentials(ctx.Payload())) {
    log::Debug("Change password", {{"error", err}});
    co_await ctx.ReplyString("PASSWD.{[0]}");
    co_return;
  }
  co_await ctx.ReplyString("PASSWD.{[1]}");
}

asio::awaitable<void> Server::Impl::handleRestart(command::Context ctx) {
  // No Done ever matches this Add. The run's final wait stays pending, and the process ends only
  // through Reboot or _Exit.
  shutdownWg.Add();
  co_await ctx.ReplyString("RESTART.{[]}");
  co_await endRunAndReboot(true);
}

// Ends the run (the web server shuts down, the session ends and the core
// application is killed), then replaces the process with the program file.
asio::awaitable<void> Server::Impl::endRunAndReboot(bool pause) {
  stop();
  co_await shutdownCtx.Wait();
  // Let the session end first (its last replies sent, the core killed, the
  // WebSocket closed): replacing the image cuts whatever is still under way.
  for (int i = 0; i < 500 && isSessionStarted(); ++i) {
    asio::steady_timer t(ex, std::chrono::milliseconds(10));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // RESTART passes true and waits timing.restartPause; UPDATE passes false and reboots at once.
  if (pause) {
    asio::steady_timer t(ex, timing.restartPause);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  Error err = updater.Reboot();
  // Still here: the run is over and nothing would end the process otherwise.
  log::Error("Restart failed", {{"error", err}});
  std::fflush(stdout);
  // Status 1 without destructors or exit handlers.
  std::_Exit(1);
}

asio::awaitable<void> Server::Impl::handleUpdate(command::Context ctx) {
  updater::Version latest = co_await latestVersion();
  // Reply codes: 2 when no latest version is known, 1 when already current or updated, 11 when the
  // update starts, 0 on failure.
  if (latest.IsZero()) {
    co_await ctx.ReplyString("UPDATE.{[2]}");
    co_return;
  }
  if (!updater.CurrentVersion().OlderThan(latest)) {
    co_await ctx.ReplyString("UPDATE.{[1]}");
    co_return;
  }
  // The backup comes before reply 11, so a failed backup answers 0 with nothing changed.
  if (auto err = updater.CreateBackup()) {
    log::Warn("Backup failed", {{"error", err}});
    co_await ctx.ReplyString("UPDATE.{[0]}");
    co_return;
  }
  co_await ctx.ReplyString("UPDATE.{[11]}");
  if (auto err = co_await updater.UpdateTo(latest)) {
    log::Warn("Update failed", {{"error", err}});
    co_await ctx.ReplyString("UPDATE.{[0]}");
    // The restore runs after the failure reply, and only its own error is logged.
    if (auto restoreErr = updater.RestoreBackup()) log::Warn("Restore backup failed", {{"error", restoreErr}});
    co_return;
  }
  co_await ctx.ReplyString("UPDATE.{[1]}");
  (void)updater.ClearBackup();
  shutdownWg.Add();
  co_await endRunAndReboot(false);
}

}  // namespace telvo::server
