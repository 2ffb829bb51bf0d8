// The private channel between the tray process and its window process: D-Bus, peer to peer, over
// a socket pair that the tray makes and hands to the child as one descriptor. Nobody else can
// reach it: no bus, no socket in the file system. Each side exports one object.
#pragma once

namespace quorvel::window_channel {

// The child's argument that names the descriptor of its end.
inline constexpr const char* kFdArgument = "--channel-fd=";

// The tray's side, called by the window process.
inline constexpr const char* kTrayPath = "/dev/quorvel/Tray";
inline constexpr const char* kTrayInterface = "dev.quorvel.Tray.Host";
inline constexpr const char* kTrayXml = R"(<node>
  <interface name="dev.quorvel.Tray.Host">
    <!-- Once, when the window process is ready: the page's kept state (JSON, or empty), and
         whether to show the window once the page has loaded, with the launch's startup id. -->
    <method name="Start">
      <arg direction="out" type="s" name="state"/>
      <arg direction="out" type="b" name="show"/>
      <arg direction="out" type="s" name="startup_id"/>
    </method>
    <!-- A page command; resolved with JSON, or rejected with a text. -->
    <method name="Invoke">
      <arg direction="in" type="s" name="command"/>
      <arg direction="in" type="s" name="args_json"/>
      <arg direction="out" type="b" name="resolved"/>
      <arg direction="out" type="s" name="text"/>
    </method>
    <!-- The window was hidden; the page's state as it is now (JSON, or empty), and how many
         Show calls had reached the window by then: one on its way makes the hide stale. -->
    <method name="Hidden">
      <arg direction="in" type="s" name="state"/>
      <arg direction="in" type="u" name="shows"/>
    </method>
  </interface>
</node>)";

// The window process's side, called by the tray.
inline constexpr const char* kWindowPath = "/dev/quorvel/Window";
inline constexpr const char* kWindowInterface = "dev.quorvel.Tray.Window";
inline constexpr const char* kWindowXml = R"(<node>
  <interface name="dev.quorvel.Tray.Window">
    <method name="Show">
      <arg direction="in" type="s" name="startup_id"/>
    </method>
    <method name="Emit">
      <arg direction="in" type="s" name="event"/>
      <arg direction="in" type="s" name="payload_json"/>
    </method>
  </interface>
</node>)";

}  // namespace quorvel::window_channel
