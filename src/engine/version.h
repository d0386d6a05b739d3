// The version texts of the game protocol, written once. A client sends its
// network version in its info message; one that does not match is refused.
// The extended text marks clients that see real client ids.
#ifndef ENGINE_VERSION_H
#define ENGINE_VERSION_H

inline constexpr char GAME_VERSION[] = "0.6 trunk"; // shown to server browsers
inline constexpr char GAME_NETVERSION[] = "0.6 626fce9a778df4d4";
inline constexpr char GAME_NETVERSION_EXTENDED[] = "0.6 6bddd977f426492d";

#endif
