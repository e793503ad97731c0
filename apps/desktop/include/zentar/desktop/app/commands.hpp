#pragma once
// The command table the pages reach the native core through: each command
// decodes its arguments by key (a missing key or a wrong type is the
// framework's argument error and nothing runs), does its work and answers
// JSON or a Spanish sentence.
#include <optional>
#include <string>
#include <string_view>

#include "zentar/framework/app.hpp"

namespace zentar::desktop {

inline constexpr std::string_view kVoiceUnavailable = "La donación de voz no está disponible.";
inline constexpr std::string_view kMicrophoneSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr std::string_view kAccessibilitySettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
// What to do instead, where this desktop has no such settings pane.
inline constexpr std::string_view kNoMicrophonePane =
    "Este escritorio no tiene el panel de permisos del micrófono. Abra la configuración de sonido del sistema, "
    "elija su micrófono como entrada, revise que no esté silenciado y vuelva a probar.";
inline constexpr std::string_view kNoAccessibilityPane =
    "Este escritorio no tiene el panel de Accesibilidad. Cierre Quenlar (icono de Quenlar en la bandeja del sistema "
    "› Salir) y vuelva a abrirlo; si sigue igual, escriba a soporte@quenlar.co.";
inline constexpr std::size_t kArmTextChars = 5000;

// Registers every command on the application.
void install_commands(framework::App& app);

namespace commands {
// The text `arm_text` sends: its first 5000 characters, none when that is
// blank.
std::optional<std::string> armed_text(const std::optional<std::string>& text);
}  // namespace commands

}  // namespace zentar::desktop
