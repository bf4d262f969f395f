#pragma once

namespace norvale::servicedouble {

class ServiceDouble;

// Installs the endpoints every run of the double answers the same way:
// GET /v1/client-readiness.
void installDefaultRoutes(ServiceDouble& service);

}  // namespace norvale::servicedouble
