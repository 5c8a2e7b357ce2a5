// src/report_store/store.cpp
#include <chrono>

#include "app/app.h"
#include "app_db/app_db.h"
#include "report_store/detail/prepared_report.h"
#include "report_store/report_store.h"
#include "settings/settings.h"

namespace brenk::report_store {

// Packs the whole store into one job for the blocking pool: two settings and the clock are read,
// prepare_report builds the report from them, and write_report applies it over a leased
// connection. The strings and the log are moved into the job, which therefore owns them, but `app`
// is held by reference and must outlive it. A failed pool or lease returns before anything is
// written.
asio::awaitable<Result<StoreOutcome>> store_report_data(app::App& app, std::string path, std::string hash, ei_json::JsonLog log,
                                          std::optional<std::string> html_path,
                                          std::optional<std::string> json_path) {
  // Everything, the settings and the derived values included, is worked out
  // on the blocking pool before a connection is leased, so the write lock
  // is held only for the statements.
  auto job = [&app, path = std::move(path), hash = std::move(hash), log = std::move(log),
              html_path = std::move(html_path), json_path = std::move(json_path)]() mutable
      -> Result<StoreOutcome> {
    // Either setting is enough; the second is read only when the first is off.
    const bool upload_on = settings::read_flag(app, settings::Flag::AutomaticUploadDpsReport) ||
                           settings::read_flag(app, settings::Flag::AutomaticUploadToWingman);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Moves the captured strings out, so the job can run only once.
    const detail::PreparedReport report = detail::prepare_report(std::move(path), std::move(hash), log,
                                                                 std::move(html_path), std::move(json_path),
                                                                 upload_on, static_cast<std::int64_t>(now));
    auto pool = app_db::app_db_pool(app);
    if (!pool) return std::move(pool).error();
    auto lease = pool->acquire();
    if (!lease) return std::move(lease).error();
    return detail::write_report(lease->connection(), report);
  };
  co_return co_await app.runtime().run_blocking(std::move(job));
}

}  // namespace brenk::report_store
