// src/platform/application.cpp
#include "platform/application.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/logging.h"
#include <spdlog/spdlog.h>
#include "app/startup.h"
#include "assets/assets.h"
#include "engine/engine.h"
#include "platform/asset_scheme.h"
#include "platform/bridge.h"
#include "platform/gobject_ptr.h"
#include "platform/opener.h"
#include "platform/plugin_commands.h"
#include "settings/settings.h"

namespace brenk::platform {
namespace {

using nlohmann::json;

bool is_valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// WebKitWebDriver starts the browser it drives with the address of its
// inspector server in this variable; only then may the app be automated.
bool started_by_webdriver() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

// Log records reach the pages as "log:record" events {level, message}; the
// levels are numbered as the page's log calls number them.
class BridgeLogTarget final : public FrontendLogTarget {
 public:
  explicit BridgeLogTarget(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}
  void forward(spdlog::level::level_enum level, std::string_view line) override {
    int number = 3;
    switch (level) {
      case spdlog::level::trace: number = 1; break;
      case spdlog::level::debug: number = 2; break;
      case spdlog::level::info: number = 3; break;
      case spdlog::level::warn: number = 4; break;
      default: number = 5; break;
    }
    // The sink only queues the event to the GTK thread: nothing here logs.
    sink_->emit("log:record", json{{"level", number}, {"message", std::string(line)}});
  }

 private:
  std::shared_ptr<EventSink> sink_;
};

// The managed state of the areas, registered in this order before set-up:
// AppUpdateState, EngineState, PatchSyncRuntimeState. Each area adds its
// state here when its type lands.
void register_managed_state(app::App& core) { engine::register_engine_state(core); }

}  // namespace

Application::Application(app_context::AppContext context, std::vector<std::string> args, ShellHooks hooks)
    : context_(std::move(context)), args_(std::move(args)), hooks_(std::move(hooks)) {
  bridge_ = std::make_shared<Bridge>(context_, [this](std::string_view name, json args, Responder respond) {
    if (!dispatcher_) return respond(fail("Command {} not found", name));
    dispatcher_->invoke(name, std::move(args), [respond = std::move(respond)](Result<json> result) {
      respond(std::move(result));
    });
  });
  auto sink = make_bridge_event_sink(bridge_);
  set_frontend_log_target(std::make_shared<BridgeLogTarget>(sink));
  core_ = std::make_unique<app::App>(app::AppPaths::from_environment(), sink);
  register_managed_state(*core_);
  auto dispatcher = app::Dispatcher::create(*core_, app::all_commands());
  if (!dispatcher) throw std::runtime_error(dispatcher.error().message);
  dispatcher_ = std::make_unique<app::Dispatcher>(std::move(dispatcher).value());
  register_plugin_commands();
}

Application::~Application() {
  set_frontend_log_target(nullptr);
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (gtk_app_ != nullptr) g_object_unref(gtk_app_);
}

int Application::run() {
  gtk_app_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(gtk_app_, "command-line", G_CALLBACK(&Application::on_command_line), this);
  // GLib sees only the program name: the command line belongs to the
  // application's own command-line facility (set-up step 1).
  char program[] = "brenk";
  char* argv[] = {program, nullptr};
  g_application_run(G_APPLICATION(gtk_app_), 1, argv);
  return exit_status_;
}

void Application::exit(int status) {
  exit_status_ = status;
  if (gtk_app_ != nullptr) g_application_quit(G_APPLICATION(gtk_app_));
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& self = *static_cast<Application*>(data);
  try {
    if (self.started_) {
      // A second launch handed over to this instance.
      if (self.hooks_.on_second_launch) {
        std::vector<std::string> args;
        gint argc = 0;
        gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
        for (gint i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        g_strfreev(argv);
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        self.hooks_.on_second_launch(self, args, cwd != nullptr ? cwd : "");
      }
      return 0;
    }
    self.started_ = true;
    self.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    self.exit(101);
  }
  return 0;
}

void Application::start() {
  GObjectPtr<WebKitWebsiteDataManager> data_manager;
  const auto& data_dir = core_->paths().data_dir();
  if (data_dir) {
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context_.identifier;
    data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir->c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  } else {
    data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager.get());
  register_asset_scheme(web_context_, *context_.assets);

  automation_ = started_by_webdriver();
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto& app = *static_cast<Application*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app.context_.product_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The driver's browsing context is the main window's view.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          AppWindow* main = static_cast<Application*>(d)->main_window();
                                          return main != nullptr ? main->web_view() : nullptr;
                                        }),
                                        data);
                     }),
                     this);
  }

  for (const auto& config : context_.windows) {
    WindowOptions options{.label = config.label,
                          .page = config.page,
                          .title = config.title,
                          .width = config.width,
                          .height = config.height,
                          .resizable = config.resizable,
                          .visible = config.visible,
                          .init_script = {}};
    auto created = create_window(options);
    if (!created) throw std::runtime_error(created.error().message);
  }

  auto setup = setup_app();
  if (!setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().message.c_str());
    std::fflush(stderr);
    exit(101);
  }
}

Status Application::setup_app() {
  // 1. Command line.
  auto matches = app_context::parse_command_line(context_.cli, args_);
  if (!matches) return fail(std::move(matches).error());
  if (matches->subcommand == "parse") {
    const auto path = matches->args.find("path");
    if (path == matches->args.end() || !path->is_string()) {
      std::fputs("error: missing path argument\n", stderr);
      exit(1);
      return {};
    }
    Status parsed = hooks_.run_parse_cli ? hooks_.run_parse_cli(*this, path->get<std::string>())
                                         : Status(fail("parse mode is not available in this build"));
    if (!parsed) std::fprintf(stderr, "error: %s\n", parsed.error().message.c_str());
    exit(parsed ? 0 : 1);
    return {};
  }

  // 3. and 4. The autostart and updater facilities are registered here as
  // their areas land (before the core start-up, which logs nothing else
  // before its version line).

  // 2., 5. and 6. "Version: {}" (the first line an ordinary start logs), the
  // settings defaults (a failure is only logged) and the database (a failure
  // is logged as "Failed to initialize app database: {}" and ends set-up
  // before any background task starts).
  BRENK_TRY(app::start_core(*core_));

  // 7. Background tasks.
  app::start_background_tasks(*core_);

  // 8. Tray.
  if (hooks_.build_tray) BRENK_TRY(hooks_.build_tray(*this));

  // 9. Close handler of the main window.
  attach_close_handler();
  return {};
}

void Application::attach_close_handler() {
  AppWindow* main = main_window();
  if (main == nullptr) return;
  main->set_close_handler([this](AppWindow& window) {
    // Only the stored boolean false lets the main window close; anything
    // else (no store, no key, another type, true) keeps the app in the tray.
    auto& store = core_->settings();
    if (store.open()) {
      const auto value = store.get("minimizeToTray");
      if (value && value->is_boolean() && !value->get<bool>()) return true;
    }
    window.hide();
    return false;
  });
}

AppWindow* Application::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Application::raise_main_window() {
  if (AppWindow* main = main_window()) main->raise();
}

Result<AppWindow*> Application::create_window(const WindowOptions& options) {
  if (!is_valid_label(options.label)) {
    return fail("Invalid window label `{}`: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.",
                options.label);
  }
  if (windows_.contains(options.label)) return fail("a window with label `{}` already exists", options.label);

  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const bool automated = automation_ && options.label == "main";
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", manager.get(),
                                            "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  bridge_->attach(view, options.label, options.init_script);

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto& app = *static_cast<Application*>(data);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const std::string target = uri != nullptr ? uri : "";
                     GCharPtr scheme(g_uri_parse_scheme(target.c_str()));
                     const std::string name = scheme ? scheme.get() : "";
                     // Documents of the app itself, and the inline documents of
                     // frames (which never get the bridge's key), load here.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         (name == kAppScheme || name == "about" || name == "data" || name == "blob")) {
                       return FALSE;
                     }
                     webkit_policy_decision_ignore(decision);
                     // Everything else never loads in a view that has the
                     // bridge: links the user follows and window.open go to
                     // the desktop's browser through the opener's scope.
                     const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                                           webkit_navigation_action_is_user_gesture(action) ||
                                           webkit_navigation_action_get_navigation_type(action) ==
                                               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
                     if (followed && name != kAppScheme) {
                       auto opened = open_url(app.context_.opener_scope, target);
                       if (!opened) logger("app_lib::opener").warn("{}", opened.error().message);
                     }
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);

  GtkWidget* window = gtk_application_window_new(gtk_app_);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable ? TRUE : FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // window.close() in the page, and the end of a WebDriver session.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     static_cast<Application*>(data)->forget_window(GTK_WINDOW(w));
                   }),
                   this);

  auto owned = std::make_unique<AppWindow>(options, GTK_WINDOW(window), view);
  AppWindow* result = owned.get();
  windows_.emplace(options.label, std::move(owned));
  webkit_web_view_load_uri(view, app_url(options.page).c_str());
  if (options.visible) gtk_widget_show_all(window);
  return result;
}

void Application::forget_window(GtkWindow* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second->gtk_window() != window) continue;
    // Freed on the next turn of the loop: the destroy signal may have been
    // raised from inside one of the window's own members.
    auto* doomed = it->second.release();
    windows_.erase(it);
    g_idle_add(
        [](gpointer data) -> gboolean {
          delete static_cast<AppWindow*>(data);
          return G_SOURCE_REMOVE;
        },
        doomed);
    return;
  }
}

void Application::register_plugin_commands() { platform::register_plugin_commands(*this, *bridge_); }

namespace {

struct ContextJob {
  const assets::AssetTable* assets = nullptr;
  std::optional<app_context::AppContext> context;
  std::string failure;
};

void* build_context_thread(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  try {
    job.context = app_context::build_generated_context(*job.assets);
  } catch (const std::exception& e) {
    job.failure = e.what();
  } catch (...) {
    job.failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

void run(int argc, char** argv, ShellHooks hooks) {
  // The context carries the whole asset table; it is built on a thread of
  // its own with a large stack and joined before anything else starts.
  ContextJob job{&assets::embedded_assets(), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, &build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(started));
    std::_Exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", job.failure.c_str());
    std::_Exit(101);
  }

  auto logging = init_logging(app::AppPaths::from_environment());
  if (!logging) {
    std::fprintf(stderr, "error while running the application: %s\n", logging.error().message.c_str());
    std::_Exit(101);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    std::_Exit(101);
  }

  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  int status = 101;
  try {
    // Never destroyed: the process ends from here without waiting for the
    // background tasks or the parser children, as a quit from the tray must.
    auto* application = new Application(std::move(*job.context), std::move(args), std::move(hooks));
    status = application->run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
  }
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace brenk::platform
