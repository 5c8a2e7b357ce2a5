// src/platform/application.cpp
#include "platform/application.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/prewritten.h"
#include "app/services.h"
#include "platform/log_levels.h"
#include "support/logging.h"
#include <spdlog/spdlog.h>
#include "assets/assets.h"
#include "shell/shell.h"
#include "shell/windows.h"
#include "platform/asset_scheme.h"
#include "platform/bridge.h"
#include "platform/gobject_ptr.h"
#include "platform/opener.h"
#include "platform/plugin_commands.h"
#include "platform/single_instance.h"

namespace brenk::platform {
namespace {

using nlohmann::json;

// WebKitWebDriver starts the browser it drives with the address of its
// inspector server in this variable; only then may the app be automated.
bool started_by_webdriver() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

// Log records reach the pages as "log:record" events {level, message}; the
// levels are numbered as the page's log calls number them.
class BridgeLogTarget final : public FrontendLogTarget {
 public:
  explicit BridgeLogTarget(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}
  void forward(spdlog::level::level_enum level, std::string_view line) override {
    const int number = page_number_of_level(level);
    // The sink only queues the event to the GTK thread: nothing here logs.
    sink_->emit("log:record", json{{"level", number}, {"message", std::string(line)}});
  }

 private:
  std::shared_ptr<EventSink> sink_;
};

// Carries out the core's window requests on the GTK thread.
class DesktopWindowHost final : public shell::WindowHost {
 public:
  explicit DesktopWindowHost(Application& app) : app_(&app) {}

  void open_or_focus(shell::WindowSpec spec, std::function<void(Status)> done) override {
    struct Request {
      Application* app;
      shell::WindowSpec spec;
      std::function<void(Status)> done;
    };
    // Runs at once when already on the GTK thread, else queued to it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& request = *static_cast<Request*>(data);
          if (AppWindow* open = request.app->window(request.spec.label)) {
            open->unminimize();
            open->focus();
            request.done({});
            return G_SOURCE_REMOVE;
          }
          WindowOptions options{.label = request.spec.label,
                                .page = request.spec.page,
                                .title = request.spec.title,
                                .width = request.spec.width,
                                .height = request.spec.height,
                                .resizable = request.spec.resizable,
                                .visible = true,
                                .init_script = request.spec.init_script};
          auto created = request.app->create_window(options);
          request.done(created ? Status() : Status(std::move(created).error()));
          return G_SOURCE_REMOVE;
        },
        new Request{app_, std::move(spec), std::move(done)}, [](gpointer data) { delete static_cast<Request*>(data); });
  }

 private:
  Application* app_;
};

std::atomic<bool> g_restart_requested{false};

}  // namespace

Application::Application(app_context::AppContext context, ShellHooks hooks, GObjectPtr<GApplication> application)
    : context_(std::move(context)), hooks_(std::move(hooks)), g_app_(std::move(application)) {
  bridge_ = std::make_shared<Bridge>(context_, [this](std::string_view name, json args, Responder respond) {
    if (!dispatcher_) return respond(fail("Command {} not found", name));
    dispatcher_->invoke(name, std::move(args), [respond = std::move(respond)](Result<app::Json> result) {
      if (!result) return respond(std::move(result).error());
      respond(app::convert_answer<json>(std::move(result).value()));
    });
  });
  auto sink = make_bridge_event_sink(bridge_);
  set_frontend_log_target(std::make_shared<BridgeLogTarget>(sink));
  core_ = std::make_unique<app::App>(app::AppPaths::from_environment(), sink);
  // An installed update restarts the application: the event loop ends,
  // then run() starts the new program in place of this one.
  shell::register_managed_state(*core_, [this] {
    g_restart_requested.store(true);
    exit(0);
  });
  core_->manage<shell::WindowHost>(std::make_shared<DesktopWindowHost>(*this));
  core_->manage<FileOpener>(std::make_shared<DesktopFileOpener>());
  auto dispatcher = app::Dispatcher::create(*core_, shell::all_commands());
  if (!dispatcher) throw std::runtime_error(dispatcher.error().message);
  dispatcher_ = std::make_unique<app::Dispatcher>(std::move(dispatcher).value());
  register_plugin_commands();
}

Application::~Application() {
  set_frontend_log_target(nullptr);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

int Application::run() {
  g_signal_connect(g_app_.get(), "command-line", G_CALLBACK(&Application::on_command_line), this);
  // GLib sees only the program name: the command line was answered by the
  // application's own command-line facility before the display was opened.
  // The first "command-line" is this launch's own; later ones are launches
  // that handed over.
  char program[] = "brenk";
  char* argv[] = {program, nullptr};
  g_application_run(g_app_.get(), 1, argv);
  return exit_status_;
}

void Application::exit(int status) {
  exit_status_ = status;
  if (g_app_) g_application_quit(g_app_.get());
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

  // A driven program may be pointed at loopback stand-ins of the outside
  // services (plain http is accepted for loopback hosts only). Set before the
  // pages and the background tasks read the addresses.
  if (const char* overrides = g_getenv("BRENK_SERVICE_ADDRESSES"); automation_ && overrides != nullptr) {
    if (auto applied = shell::apply_service_overrides(app::services(*core_), overrides); !applied) {
      std::fprintf(stderr, "Ignoring service addresses: %s\n", applied.error().message.c_str());
    }
  }
  const std::string services_script = shell::page_services_script(app::services(*core_));
  for (const auto& config : context_.windows) {
    WindowOptions options{.label = config.label,
                          .page = config.page,
                          .title = config.title,
                          .width = config.width,
                          .height = config.height,
                          .resizable = config.resizable,
                          .visible = config.visible,
                          .init_script = services_script};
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
  // 1. The command line, with the parse mode, was answered before the
  // display was opened (run()).

  // 3. Autostart needs nothing registered here: its two commands are in the
  // command table and write the desktop entry themselves.
  // 4. An updater facility would be registered here (before the core
  // start-up, which logs nothing else before its version line).

  // 2., 5. and 6. "Version: {}" (the first line an ordinary start logs), the
  // settings defaults (a failure is only logged) and the database (a failure
  // is logged as "Failed to initialize app database: {}" and ends set-up
  // before any background task starts).
  BRENK_TRY(shell::start_core(*core_));

  // 7. Background tasks.
  shell::start_background_tasks(*core_);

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
    if (shell::main_window_may_close(*core_)) return true;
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

void focus_main_window(Application& app, const std::vector<std::string>&, const std::string&) {
  app.raise_main_window();
}

Result<AppWindow*> Application::create_window(const WindowOptions& options) {
  if (!shell::is_valid_window_label(options.label)) return shell::invalid_window_label(options.label);
  if (windows_.contains(options.label)) return fail("a window with label `{}` already exists", options.label);

  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Under a driver every window is a browsing context it can reach.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", manager.get(),
                                            "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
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
                     // bridge: links the user follows go to the desktop's
                     // browser through the opener's scope.
                     const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                                           webkit_navigation_action_is_user_gesture(action) ||
                                           webkit_navigation_action_get_navigation_type(action) ==
                                               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
                     if (followed) app.open_outside(target);
                     return TRUE;
                   }),
                   this);
  // window.open never builds a view (it would have the bridge): the address
  // goes to the desktop's browser, as a link opened in a new window does.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     static_cast<Application*>(data)->open_outside(uri != nullptr ? uri : "");
                     return nullptr;
                   }),
                   this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The event loop runs while a window is open: closing the last one ends
  // the application.
  g_application_hold(g_app_.get());
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable ? TRUE : FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // window.close() in the page, and the end of a WebDriver session.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto* app = static_cast<Application*>(data);
                     app->forget_window(GTK_WINDOW(w));
                     g_application_release(app->g_application());
                   }),
                   this);

  auto owned = std::make_unique<AppWindow>(options, GTK_WINDOW(window), view);
  AppWindow* result = owned.get();
  windows_.emplace(options.label, std::move(owned));
  webkit_web_view_load_uri(view, app_url(options.page).c_str());
  if (options.visible) gtk_widget_show_all(window);
  return result;
}

void Application::open_outside(const std::string& address) {
  if (address.empty()) return;
  GCharPtr scheme(g_uri_parse_scheme(address.c_str()));
  if (scheme && std::string_view(scheme.get()) == kAppScheme) return;
  auto opened = open_url(context_.opener_scope, address);
  if (!opened) logger("app_lib::opener").warn("{}", opened.error().message);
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

// `brenk parse <path>`: 0, or 1 after "error: {}" on standard error.
int run_parse_mode(const nlohmann::json& matched_args, const ShellHooks& hooks) {
  const auto path = matched_args.find("path");
  if (path == matched_args.end() || !path->is_string()) {
    std::fputs("error: missing path argument\n", stderr);
    return 1;
  }
  if (!hooks.run_parse_mode) {
    std::fputs("error: parse mode is not available in this build\n", stderr);
    return 1;
  }
  app::App core(app::AppPaths::from_environment(), std::make_shared<NullEventSink>());
  return hooks.run_parse_mode(core, path->get<std::string>());
}

// Starts the (updated) program in place of this process. The session bus
// connection is closed first, so that the single-instance name is free when
// the new program claims it; the AppImage's path names the new file, while
// /proc/self/exe would name the replaced one.
[[noreturn]] void restart_program(const std::vector<std::string>& command_line) {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  const char* appimage = std::getenv("APPIMAGE");
  const std::string program = appimage != nullptr && appimage[0] == '/' ? appimage : "/proc/self/exe";
  std::vector<char*> argv;
  for (const auto& arg : command_line) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  std::fprintf(stderr, "error while restarting the application: %s\n", std::strerror(errno));
  std::_Exit(1);
}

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

  // Whether this launch is the parse mode decides only how it takes part in
  // the single-instance rule; nothing of the command line is acted upon
  // before a running instance had the chance to take it over.
  const std::vector<std::string> command_line(argv, argv + argc);
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  auto matches = app_context::parse_command_line(job.context->cli, args);
  const bool parse_mode = matches && matches->subcommand == "parse";

  // Before logging starts, so that a launch that hands over touches none of
  // the running instance's files.
  auto instance = claim_single_instance(job.context->identifier,
                                        parse_mode ? InstanceRole::Launcher : InstanceRole::Primary, command_line);
  if (instance.handed_over) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*instance.handed_over);
  }

  auto logging = init_logging(app::AppPaths::from_environment());
  if (!logging) {
    std::fprintf(stderr, "error while running the application: %s\n", logging.error().message.c_str());
    std::_Exit(101);
  }
  if (!matches) {
    std::fprintf(stderr, "Failed to setup app: %s\n", matches.error().message.c_str());
    std::_Exit(101);
  }
  if (parse_mode) {
    // No display, window, tray or background task: only the core's folders,
    // settings and runtime.
    const int parsed = run_parse_mode(matches->args, hooks);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(parsed);
  }

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    std::_Exit(101);
  }

  int status = 101;
  try {
    // Never destroyed: the process ends from here without waiting for the
    // background tasks or the parser children, as a quit from the tray must.
    auto* application = new Application(std::move(*job.context), std::move(hooks), std::move(instance.application));
    status = application->run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
  }
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  if (g_restart_requested.load()) restart_program(command_line);
  std::_Exit(status);
}

}  // namespace brenk::platform
