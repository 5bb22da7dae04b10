/*
 * Turns the command line into TServerOptions: Parse walks the arguments once, fills the server and
 * service settings, then adds the rule directories and checks that the listeners make sense.
 * Numbers go through ToInt, which takes only a whole number within bounds, and the default rule
 * directory is looked for next to the running program before the build-time one.
 */
#include "server/ServerOptions.h"

#include <filesystem>
#include <stdexcept>

namespace {

// Installed, the rules lie beside the program (<prefix>/bin and
// <prefix>/share/kelvane/rules); run from the build tree, the service reads
// the rules of its source tree.
std::string DefaultRulesDirectory() {
  std::error_code error;
  // /proc/self/exe names the running program; from <prefix>/bin, two parent_path steps reach
  // <prefix>.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path installed = program.parent_path().parent_path() / "share" / "kelvane" / "rules";
    // Errors from either filesystem call are kept in error, not thrown, and lead to
    // KELVANE_RULES_DIR.
    if (std::filesystem::is_directory(installed, error))
      return installed.string();
  }
  return KELVANE_RULES_DIR;
}

int ToInt(const std::string &option, const std::string &text, int low, int high) {
  size_t used = 0;
  int value = 0;
  try {
    // stoi throws on text with no number or beyond int's range; used is set to 0 so both count as
    // failure.
    value = std::stoi(text, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  // used must cover the whole text: "80x" stops after 2 of 3 characters and is refused, as is any
  // value outside low to high.
  if (used != text.size() || text.empty() || value < low || value > high)
    throw std::runtime_error(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high));
  return value;
}

}  // namespace

std::string TServerOptions::Usage() {
  return "Usage: kelvane-classifyd --cert FILE --key FILE [options]\n"
         "  --cert FILE         server certificate (PEM) for HTTPS\n"
         "  --key FILE          its private key (PEM)\n"
         "  --https-host ADDR   address of the HTTPS listener (default 127.0.0.1)\n"
         "  --https-port N      HTTPS port (default 8443; 0 = any free port)\n"
         "  --no-https          no HTTPS listener (then --cert/--key are not needed)\n"
         "  --http-port N       plain-HTTP port on 127.0.0.1 for the engine's test mode (default 85)\n"
         "  --no-http           no plain-HTTP listener\n"
         "  --rules DIR         extra rule directory (Recog XML, Satori dhcp.xml); repeatable\n"
         "  --no-default-rules  do not load the rules shipped with the service\n"
         "  --registry DIR      IEEE registry directory (default /usr/share/ieee-data)\n"
         "  --db FILE           feedback database (default kelvane-classifyd.db)\n"
         "  --postgres CONN     keep feedback in this PostgreSQL database instead (libpq connection\n"
         "                      string, e.g. \"host=db dbname=kelvane user=kelvane\"; password in ~/.pgpass)\n"
         "  --postgres-connections N  database connections at most (default 8)\n"
         "  --engines FILE      engines that may teach the service: name sha256:DIGEST [trusted] [admin]\n"
         "  --quorum N          engines that must agree before others get a learned answer (default 3)\n"
         "  --reload-interval S shortest time between two ReloadDatabase calls (default 60)\n"
         "  --workers N         worker threads (default 8)\n"
         "  --timeout S         receive/send time-out in seconds (default 10)\n"
         "  --no-classify       answer without classifying (measures the SOAP stack alone)\n"
         "  --version, --help\n";
}

TServerOptions TServerOptions::Parse(const std::vector<std::string> &arguments) {
  TServerOptions options;
  bool defaultRules = true;
  std::vector<std::string> extraRules;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string &option = arguments[i];
    // Takes the next argument as this option's value and moves i past it, so it is not read as an
    // option.
    auto value = [&]() -> const std::string & {
      if (i + 1 >= arguments.size())
        throw std::runtime_error(option + " needs a value");
      return arguments[++i];
    };
    // A later option of the same name overrides an earlier one, except --rules, which accumulates;
    // a port of -1 turns that listener off, and --engines reads its file during parsing, so its
    // errors come out of Parse.
    if (option == "--cert")
      options.Server.CertificateFile = value();
    else if (option == "--key")
      options.Server.KeyFile = value();
    else if (option == "--https-host")
      options.Server.HttpsHost = value();
    else if (option == "--https-port")
      options.Server.HttpsPort = ToInt(option, value(), 0, 65535);
    else if (option == "--no-https")
      options.Server.HttpsPort = -1;
    else if (option == "--http-port")
      options.Server.HttpPort = ToInt(option, value(), 0, 65535);
    else if (option == "--no-http")
      options.Server.HttpPort = -1;
    else if (option == "--rules")
      extraRules.push_back(value());
    else if (option == "--no-default-rules")
      defaultRules = false;
    else if (option == "--registry")
      options.Service.Knowledge.RegistryDirectory = value();
    else if (option == "--db")
      options.Service.DatabasePath = value();
    else if (option == "--postgres")
      options.Service.Postgres.Connection = value();
    else if (option == "--postgres-connections")
      options.Service.Postgres.Connections = ToInt(option, value(), 1, 256);
    else if (option == "--engines")
      options.Service.Engines = TEngineRegistry::Load(value());
    else if (option == "--quorum")
      options.Service.Quorum = ToInt(option, value(), 1, 1000);
    else if (option == "--reload-interval")
      options.Service.ReloadInterval = std::chrono::seconds(ToInt(option, value(), 0, 86400));
    else if (option == "--workers")
      options.Server.Workers = ToInt(option, value(), 1, 256);
    else if (option == "--timeout")
      options.Server.IoTimeoutSeconds = ToInt(option, value(), 1, 300);
    else if (option == "--no-classify")
      options.Service.Classify = false;
    else if (option == "--help" || option == "-h")
      options.ShowHelp = true;
    else if (option == "--version")
      options.ShowVersion = true;
    else
      throw std::runtime_error("Unknown option " + option);
  }
  // Shipped rules come first, then each --rules directory in command-line order.
  if (defaultRules)
    options.Service.Knowledge.RuleDirectories.push_back(DefaultRulesDirectory());
  for (auto &directory : extraRules)
    options.Service.Knowledge.RuleDirectories.push_back(std::move(directory));
  // --help and --version skip this certificate check but not the one that follows.
  if (options.Server.HttpsPort >= 0 && !options.ShowHelp && !options.ShowVersion &&
      (options.Server.CertificateFile.empty() || options.Server.KeyFile.empty()))
    throw std::runtime_error("HTTPS needs --cert and --key (or --no-https)");
  if (options.Server.HttpsPort < 0 && options.Server.HttpPort < 0)
    throw std::runtime_error("Nothing to listen on (--no-https and --no-http)");
  return options;
}
