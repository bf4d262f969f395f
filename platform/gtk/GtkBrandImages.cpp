/*
 * Loads images from one directory by name, keeps each result in a map, and draws an image scaled
 * into a frame. A failed load or a refused name is kept as a null entry, so it costs no second
 * try.
 */
#include "platform/gtk/GtkBrandImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <map>

#include "platform/glib/GObjectPtr.h"

namespace norvale {

struct GtkBrandImages::Images {
  std::map<std::string, GObjectPtr<GdkPixbuf>> byName;  // null = not loadable
};

GtkBrandImages::GtkBrandImages(std::string directory)
    : directory_(std::move(directory)), images_(std::make_unique<Images>()) {}

GtkBrandImages::~GtkBrandImages() = default;

GdkPixbuf* GtkBrandImages::image(const std::string& name) {
  auto found = images_->byName.find(name);
  if (found != images_->byName.end()) return found->second.get();
  GObjectPtr<GdkPixbuf> image;
  if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
    std::string path = directory_ + "/" + name;
    image = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
  }
  // std::map never moves its nodes and the entry holds the reference, so the returned pointer
  // stays valid as later images are added.
  return images_->byName.emplace(name, std::move(image)).first->second.get();
}

void GtkBrandImages::drawFitted(cairo_t* cr, GdkPixbuf* image, UIRect frame, double alpha) {
  if (!image) return;
  double width = gdk_pixbuf_get_width(image);
  double height = gdk_pixbuf_get_height(image);
  if (width <= 0 || height <= 0 || frame.width <= 0 || frame.height <= 0) return;
  // A 200 by 100 image in a 50 by 50 frame gives min(0.25, 0.5), so it is drawn 50 by 25 and
  // starts 12.5 below the frame's top.
  double scale = std::min(frame.width / width, frame.height / height);
  double drawnWidth = width * scale;
  double drawnHeight = height * scale;
  cairo_save(cr);
  cairo_translate(cr, frame.x + (frame.width - drawnWidth) / 2,
                  frame.y + (frame.height - drawnHeight) / 2);
  cairo_scale(cr, scale, scale);
  gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

}  // namespace norvale
