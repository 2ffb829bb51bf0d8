// The tray icon as the rest of the program sees it: a cheap copyable handle whose operation
// may be called from any thread. The backend behind it (the status-area icon)
// only ever runs on the UI thread; the calling thread waits until its operation is done.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A decoded image: 8-bit RGBA, rows top to bottom without padding (width * 4 bytes each).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Picture&) const = default;
};

// One icon in several sizes, for hosts that pick the size they draw, and optionally the name of a
// themed icon that hosts draw instead (a symbolic one, recoloured to the panel); the pictures
// stay the fallback of hosts that find no icon of that name.
struct TrayIcon {
  std::vector<Picture> pictures;
  std::string theme_name;
  bool operator==(const TrayIcon&) const = default;
};

// The picture whose width is nearest `size`, the larger one on a tie; null for no pictures.
const Picture* nearest_picture(const std::vector<Picture>& pictures, int size);

// A pointer event on the tray icon, as the host reports it. Position in screen pixels, when the
// host gives one.
enum class TrayButton { Left, Right, Middle };
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  TrayButton button = TrayButton::Left;
  bool released = false;  // clicks only: the button went up (else it went down)
  int x = 0;
  int y = 0;
  bool operator==(const TrayEvent&) const = default;
};

// Implemented by the status-area icon; called on the UI thread only. Failures are ignored.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual void set_icon(const TrayIcon& icon) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
};

// Never without a backend: "no tray yet" is the tray state's empty slot.
class TrayHandle {
 public:
  explicit TrayHandle(std::shared_ptr<TrayBackend> backend) : backend_(std::move(backend)) {}

  // Sets the icon (when one is given), then the tooltip, in one hand-off to the UI thread; the
  // calling thread waits until both are done (on the UI thread itself they run at once).
  void show(const std::optional<TrayIcon>& icon, const std::string& tooltip) const;

 private:
  std::shared_ptr<TrayBackend> backend_;
};

}  // namespace quorvel
