#include "app/window/run_window.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/update/restart_arguments.hpp"
#include "platform/activation_token.hpp"
#include "platform/app_configuration.hpp"
#include "platform/gtk/embedded_frontend.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/shell_context.hpp"
#include "platform/single_instance.hpp"

namespace {

using namespace quarn;

struct CommandLine {
  bool automation = false;
  bool version = false;
  bool help = false;
  std::vector<std::string> args;   // everything after the program name, as given
  std::vector<std::string> links;  // the deep links among them
};

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--automation") line.automation = true;
    if (arg == "--version" || arg == "-V") line.version = true;
    if (arg == "--help" || arg == "-h") line.help = true;
    if (arg.starts_with("quarn:")) line.links.push_back(arg);
    line.args.push_back(std::move(arg));
  }
  return line;
}

// The configuration is built on a thread with an 8 MiB stack, as the window's build expects.
std::expected<platform::ShellContext, std::string> build_context() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  std::optional<platform::ShellContext> context;
  pthread_t thread;
  int failed = pthread_create(
      &thread, &attributes,
      [](void* out) -> void* {
        *static_cast<std::optional<platform::ShellContext>*>(out) = platform::build_shell_context(
            platform::embedded_frontend_assets(), platform::embedded_window_icon());
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                           std::strerror(failed));
  }
  pthread_join(thread, nullptr);
  return std::move(*context);
}

// The tray looks its icon up by name in a folder; the running program provides it there.
std::filesystem::path tray_icon_dir() {
  const auto dir = platform::instance_dir() / "icons";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const auto icon = platform::embedded_window_icon();
  const auto temporary = dir / "quarn.png.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(icon.data()),
              static_cast<std::streamsize>(icon.size()));
  }
  std::filesystem::rename(temporary, dir / "quarn.png", error);
  return dir;
}

}  // namespace

namespace quarn::app {

int run_window(int argc, char** argv, StartOptions options, ShellWrapper wrap_shell) {
  const CommandLine command_line = parse_command_line(argc, argv);
  // Answered before the display, the single instance or the data folder is touched: a terminal
  // without a desktop must get them too, and they must not end in a running instance.
  if (command_line.help) {
    std::printf(
        "Usage: quarn [LINK]\n"
        "Runs a fleet of Linux servers over SSH.\n\n"
        "  LINK           a quarn:// link to open (handed to the running Quarn, if there is one)\n"
        "  -h, --help     show this help and exit\n"
        "  -V, --version  show the version and exit\n\n"
        "QUARN_DATA_DIR names the data folder (an absolute path) in place of the default one.\n");
    return 0;
  }
  if (command_line.version) {
    std::printf("quarn %s\n", std::string(platform::app_configuration().version).c_str());
    return 0;
  }
  // A restart after an update runs the program that is installed now, not the replaced file.
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::vector<std::string> restart_args = update::restart_arguments({argv, argv + argc});

  std::unique_ptr<platform::SingleInstance> instance;
  const platform::HandOver hand_over{command_line.args, platform::launcher_activation_token()};
  if (auto claimed = platform::SingleInstance::claim(platform::instance_dir(), hand_over);
      !claimed) {
    std::fprintf(stderr, "quarn: %s\n", claimed.error().message.c_str());
    // A second instance on the same data folder would race the first on every file it writes.
    if (claimed.error().another_runs) return 1;
  } else if (*claimed == nullptr) {
    return 0;
  } else {
    instance = std::move(*claimed);
  }

  g_set_prgname("quarn");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("quarn: cannot open the display.\n", stderr);
    return 1;
  }
  platform::mark_main_thread();
  auto context = build_context();
  if (!context) {
    std::fprintf(stderr, "quarn: %s\n", context.error().c_str());
    return 101;
  }

  platform::MainWindow window(*context, {.automation = command_line.automation});
  app::App* running = nullptr;
  platform::GtkShell shell(window, tray_icon_dir(), [&running](const std::string& id) {
    if (running == nullptr) return;
    // Every menu event reaches the application-wide handler too; the tray ids are not its own.
    running->on_menu_event(id);
    running->on_tray_menu_event(id);
  });
  std::unique_ptr<platform::Shell> wrapped = wrap_shell ? wrap_shell(shell) : nullptr;
  options.start_links = command_line.links;
  auto app = app::App::start(wrapped ? *wrapped : shell, window.front_end(), std::move(options));
  if (!app) {
    // Started from the desktop, the user sees no standard error: the window says it instead, and
    // the program ends when it is closed.
    std::fprintf(stderr, "error while running Quarn: %s\n", app.error().c_str());
    window.open_notice(app.error());
    // A later launch is handed to this process like to a running Quarn: it brings the notice to
    // the front rather than wait for an answer that never comes.
    if (instance) {
      instance->listen([&shell](platform::HandOver later) {
        shell.show_main_window_for_launch(later.activation_token);
      });
    }
    gtk_main();
    instance.reset();
    return 1;
  }
  running = app->get();
  window.set_handlers({
      .ipc = [running](std::string_view request,
                       std::string_view origin) { running->handle_ipc(request, origin); },
      .close_requested = [running] { return running->on_close_requested(); },
      .destroyed = [running] { running->on_window_destroyed(); },
      .focus_changed = [running](bool focused) { running->on_focus_changed(focused); },
      .files_dropped = [running](std::vector<std::string> paths) {
        running->on_files_dropped(std::move(paths));
      },
  });
  if (instance) {
    instance->listen([running](platform::HandOver later) {
      platform::post_to_main([running, later = std::move(later)]() mutable {
        running->on_second_instance(std::move(later.args), later.activation_token);
      });
    });
  }

  window.open();
  gtk_main();

  instance.reset();
  // What was queued for the loop still runs (dialogs find the window gone and answer as
  // cancelled), so that no request of the back end waits forever while it stops.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  app->reset();

  if (shell.restart_requested() && !executable.empty()) {
    std::vector<char*> args;
    for (const auto& arg : restart_args) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(executable.c_str(), args.data());
    std::fprintf(stderr, "quarn: cannot restart: %s\n", std::strerror(errno));
  }
  return shell.exit_code();
}

}  // namespace quarn::app
