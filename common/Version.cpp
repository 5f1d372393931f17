/*
 * Joins the build's version literals; an empty git description (sizeof 1, the terminator) is left
 * out.
 */
#include "common/Version.h"

#include "QmxVersion.h" // written by the build

const char* QmxVersionText() {
    static const char* const text =
        sizeof(QMX_GIT_DESCRIPTION) > 1 ? QMX_VERSION " (git " QMX_GIT_DESCRIPTION ")" : QMX_VERSION;
    return text;
}
