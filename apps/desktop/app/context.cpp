/*
 * Builds the application's fixed context and hands it out through make_context. The context holds
 * the identity with its parsed semantic version, updater and component settings built from
 * compile-time server address and keys, a drawn icon, the permission table and the asset table.
 * make_context runs build_context on a new thread with an 8 MiB stack and joins it, then passes
 * the version to the server client. If the thread cannot be created the process aborts, and an
 * exception while building exits with status 101.
 */
#include "zentar/desktop/app/context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "zentar/desktop/account/servidor.hpp"

#ifndef ZENTAR_SERVER_ADDRESS
#define ZENTAR_SERVER_ADDRESS "https://api.quenlar.com"
#endif
#ifndef ZENTAR_UPDATE_PUBKEY
#define ZENTAR_UPDATE_PUBKEY ""
#endif
#ifndef ZENTAR_COMPONENTS_PUBKEY
#define ZENTAR_COMPONENTS_PUBKEY ""
#endif
#ifndef ZENTAR_SUPPORT_EMAIL
#define ZENTAR_SUPPORT_EMAIL "soporte@quenlar.co"
#endif

namespace zentar::desktop {

namespace {

// Accepts only a nonempty run of decimal digits with no leading zero except a lone "0": "07" and
// "7a" give nullopt, while "0" and "12" give their values.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemVer v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto a = number(text.substr(0, d1));
  auto b = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto c = number(text.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

base::json::Json UpdaterSettings::to_json() const {
  base::json::Json j = base::json::Json::object();
  j["updater"]["endpoints"] = base::json::Json::array({endpoint});
  j["updater"]["pubkey"] = pubkey;
  j["updater"]["windows"]["installMode"] = windows_install_mode;
  return j;
}

framework::Image default_icon() {
  framework::Image icon{32, 32, {}};
  icon.rgba.assign(32 * 32 * 4, 0);
  auto inside_bubble = [](int x, int y) {
    // A rounded rectangle with a tail at its lower left.
    const int l = 2, t = 3, r = 29, b = 23, rad = 6;
    if (x >= l && x <= r && y >= t && y <= b) {
      // Clamps the point into the rectangle shrunk by the radius. Along the straight edges the
      // distance is zero, and near a corner the distance to that corner's centre decides, which
      // rounds the corners.
      const int cx = x < l + rad ? l + rad : (x > r - rad ? r - rad : x);
      const int cy = y < t + rad ? t + rad : (y > b - rad ? b - rad : y);
      return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
    }
    // The tail covers rows 24 to 29 from x=7, and its right edge narrows: x=12 at row 24, only x=8
    // at row 29.
    return y > b && y <= 29 && x >= 7 && x <= 7 + (29 - y) + (y - b) / 2 && x <= 14 - (y - b);
  };
  const int bar_x[5] = {8, 12, 15, 18, 22};
  const int bar_h[5] = {6, 11, 15, 11, 6};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (!inside_bubble(x, y)) continue;
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
      const double k = (x + y) / 62.0;  // teal at the top left, blue at the bottom right
      p[0] = static_cast<std::uint8_t>(20 + (37 - 20) * k);
      p[1] = static_cast<std::uint8_t>(184 + (99 - 184) * k);
      p[2] = static_cast<std::uint8_t>(166 + (235 - 166) * k);
      p[3] = 255;
      for (int i = 0; i < 5; ++i) {
        // The bars are centred on row 13: height 15 gives top 6 and covers rows 6 to 20, and
        // height 6 covers rows 10 to 15.
        const int top = 13 - bar_h[i] / 2;
        if (x >= bar_x[i] && x < bar_x[i] + 2 && y >= top && y < top + bar_h[i]) {
          p[0] = p[1] = p[2] = 255;
        }
      }
    }
  }
  return icon;
}

framework::AppConfig AppContext::app_config() const {
  return framework::AppConfig{identity.identifier, identity.product_name, identity.version, {main_window.layout}};
}

AppContext build_context(const assets::AssetTable& table) {
  AppContext c;
  auto v = parse_semver(c.identity.version);
  if (!v) throw std::runtime_error("the version is not a semantic version");
  c.identity.semver = *v;
  c.updater.endpoint = std::string(ZENTAR_SERVER_ADDRESS) + "/v1/updates/{{target}}/{{arch}}/{{current_version}}";
  c.updater.pubkey = ZENTAR_UPDATE_PUBKEY;
  c.components.api_base = std::string(ZENTAR_SERVER_ADDRESS) + "/v1/";
  c.components.list_pubkey = ZENTAR_COMPONENTS_PUBKEY;
  c.components.support_email = ZENTAR_SUPPORT_EMAIL;
  c.icon = default_icon();
  c.permissions = permissions::build_table();
  c.assets = &table;
  return c;
}

namespace {

void* run_work(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

// Blocks until work finishes on a thread with an 8 MiB stack. If the attributes, the stack size or
// the thread fail, work never runs and strerror text comes back.
std::expected<void, std::string> run_with_big_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(std::strerror(e));
  int e = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (e == 0) e = pthread_create(&thread, &attr, &run_work, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (e != 0) return std::unexpected(std::strerror(e));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  return {};
}

AppContext make_context(const assets::AssetTable& table) {
  std::optional<AppContext> built;
  bool failed = false;
  auto started = run_with_big_stack([&] {
    try {
      // Every exception is caught inside the thread, because one escaping the thread entry would
      // call std::terminate. The flag carries the failure back after the join.
      built = build_context(table);
    } catch (...) {
      failed = true;
    }
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().c_str());
    std::abort();
  }
  if (failed || !built) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::exit(101);
  }
  servidor::set_app_version(built->identity.version);
  return std::move(*built);
}

}  // namespace zentar::desktop
