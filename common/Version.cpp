/*
 * Returns the version text that the build defines as VESK_VERSION_TEXT.
 */
#include "common/Version.h"

namespace vesk
{
const char* versionText() noexcept
{
    return VESK_VERSION_TEXT;
}
} // namespace vesk
