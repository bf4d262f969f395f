#include "service-double/DefaultRoutes.h"

#include <nlohmann/json.hpp>

#include "service-double/ServiceDouble.h"

namespace norvale::servicedouble {

void installDefaultRoutes(ServiceDouble& service) {
  // The client accepts exactly these two keys with exactly these values.
  service.route("GET", "/v1/client-readiness", [](const Request&) {
    return Reply::json(200, {{"protocol", "quorel-native-v1"}, {"ready", true}});
  });
}

}  // namespace norvale::servicedouble
