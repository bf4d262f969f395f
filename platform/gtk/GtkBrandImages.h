#pragma once

#include <memory>
#include <string>

#include "platform/ui/UIGeometry.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _cairo cairo_t;

namespace norvale {

// The packaged brand images of one folder, loaded on first use and kept. A
// name that cannot be loaded (missing, unreadable, not an image) gives no
// image, once and for all. Names are plain file names: one with a path
// separator or ".." gives no image. Main thread only.
class GtkBrandImages {
 public:
  explicit GtkBrandImages(std::string directory);
  ~GtkBrandImages();
  GtkBrandImages(const GtkBrandImages&) = delete;
  GtkBrandImages& operator=(const GtkBrandImages&) = delete;

  // Borrowed; lives as long as this object. Null when there is none.
  GdkPixbuf* image(const std::string& name);

  // Draws `image` scaled proportionally (up or down) to fit `frame`, centred
  // in it. Does nothing without an image.
  static void drawFitted(cairo_t* cr, GdkPixbuf* image, UIRect frame, double alpha = 1);

 private:
  struct Images;
  std::string directory_;
  std::unique_ptr<Images> images_;
};

}  // namespace norvale
