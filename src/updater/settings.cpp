// The update server and trusted key of this build.
#include "updater/updater.h"
#include "updater_build_settings.h"

namespace quorl {

const std::string_view UPDATE_HOST = QUORL_UPDATE_HOST_TEXT;
const std::string_view UPDATE_BASE_URL = "https://" QUORL_UPDATE_HOST_TEXT;
// Kept as the publisher hands it out: the digits and a newline.
const std::string_view TRUSTED_PUBLIC_KEY =
    sizeof QUORL_UPDATE_PUBLIC_KEY_TEXT > 1 ? QUORL_UPDATE_PUBLIC_KEY_TEXT "\n" : "";

}  // namespace quorl
