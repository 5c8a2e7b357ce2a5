# Build settings: every outside address and key the program talks to, in one
# place, with its production default. Tests point them at loopback servers at
# run time; these are only the defaults compiled in.
set(BRENK_APP_IDENTIFIER "com.vostel.brenk" CACHE STRING "Application identifier")
set(BRENK_PRODUCT_NAME "brenk" CACHE STRING "Product name")

# Base addresses of the product's own services (answered by load_config).
set(BRENK_API_URL "https://api.brenk.app" CACHE STRING "Product HTTP API base address")
set(BRENK_CDN_URL "https://cdn.brenk.app" CACHE STRING "Product download server base address")
set(BRENK_WEB_URL "https://brenk.app" CACHE STRING "Product web site base address")

# Self-update: the product's download host (the release manifest lives at
# <host>/releases/latest.json) and the minisign public key, as one line of
# Base64 of the two-line .pub file, that every downloaded update must be
# signed with. Whoever signs the releases sets the key of a release build.
set(BRENK_UPDATER_HOST "https://download.brenk.app" CACHE STRING "Host of the update manifest")
set(BRENK_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzhDODZBRkJBNjkwOThBQQpSV1NxbUpDbSsyckl5RGcyMU9KTFd2enR0Q0VRY20wN0V2ZFBzVFB2SW9Ha3VURlZNNzlWQjA5Ngo="
  CACHE STRING "Base64 of the minisign public key that signs updates")

# Base addresses of the outside services (see src/support/service_addresses.h).
set(BRENK_GW2_API_URL "https://api.guildwars2.com" CACHE STRING "The game's public web API")
set(BRENK_WINGMAN_URL "https://gw2wingman.nevermindcreations.de" CACHE STRING "The Wingman service")
set(BRENK_GITHUB_API_URL "https://api.github.com" CACHE STRING "Releases API of the parser's source host")
set(BRENK_ARCHIVE_URL "https://codeload.github.com" CACHE STRING "Host serving the parser's release archives")
set(BRENK_FORUM_URL "https://en-forum.guildwars2.com" CACHE STRING "The game's forum (news feeds)")
set(BRENK_GAME_SITE_URL "https://www.guildwars2.com" CACHE STRING "The game's web site (news feed)")
set(BRENK_DPS_REPORT_URL "https://dps.report" CACHE STRING "The dps.report service")
set(BRENK_WIKI_URL "https://wiki.guildwars2.com" CACHE STRING "The game's public wiki")

# The parser's source repository on the releases API ("owner/name"): where the
# latest release is looked up and the only place its source archive may come from.
set(BRENK_EI_REPOSITORY "fenwood/GW2-Elite-Insights-Parser" CACHE STRING "The parser's source repository")
