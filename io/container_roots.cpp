/*
 * Holds one marking callback per container kind and runs those installed in kind order; kinds
 * without one are skipped.
 */
#include "io/container_roots.h"

namespace {
ContainerTableMarker gMarkers[ContainerKindCount] = {};
}

void setContainerTableMarker(ContainerKind kind, ContainerTableMarker marker) {
    int32_t k = int32_t(kind);
    if (k >= 0 && k < ContainerKindCount) gMarkers[k] = marker;
}

void markContainerRoots(uint8_t* marks, size_t length) {
    for (ContainerTableMarker marker : gMarkers) {
        if (marker) marker(marks, length);
    }
}
