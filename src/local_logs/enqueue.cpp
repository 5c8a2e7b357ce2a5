// src/local_logs/enqueue.cpp
// Putting one log file into the queue by hand (the manual commands, a
// downloaded source file): the row, the wake-ups and the row event.
#include "app/app.h"
#include "app_db/app_db.h"
#include "local_logs/local_logs.h"
#include "pipeline/pipeline.h"
#include "support/files.h"
#include "support/sqlite.h"

namespace brenk::local_logs {

asio::awaitable<Status> upsert_discovered_evtc(app::App& app, std::string path, bool upload) {
  auto upserted = co_await app_db::with_connection(app, [&path, upload](sqlite::Connection& db) {
    return upsert_discovered_row(db, path, file_size_of(path), upload);
  });
  if (!upserted) co_return upserted;
  pipeline::PipelineState& state = pipeline::pipeline_state(app);
  state.wake_queue();
  if (upload) state.wake_upload();
  co_return Status{};
}

asio::awaitable<Status> enqueue_log_file(app::App& app, std::string path, bool upload) {
  auto upserted = co_await upsert_discovered_evtc(app, path, upload);
  if (!upserted) co_return upserted;
  co_await emit_log_row_updated(app, path);
  co_return Status{};
}

}  // namespace brenk::local_logs
