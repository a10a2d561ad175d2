#pragma once
// Every key the program keeps in its settings store (organisation Orvik, application kelvra).

namespace kelvra::settings_keys {

inline constexpr char ORGANISATION[] = "Orvik";
inline constexpr char APPLICATION[] = "kelvra";

inline constexpr char EXPERT[] = "expert";             // bool: expert face at start
inline constexpr char FULL_SCALE_A[] = "full_scale_a"; // double: the current 100 % stands for
inline constexpr char SPLITTER[] = "splitter";         // bytes: the column widths
inline constexpr char EXPORT_DIR[] = "export_dir";     // text: folder of the last table export
// Older installations kept the tunnel access key here in the clear. It is read once,
// moved into the credential store and removed.
inline constexpr char TUNLOK_TOKEN[] = "tunlok_token";

} // namespace kelvra::settings_keys
