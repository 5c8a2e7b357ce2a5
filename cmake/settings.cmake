# Build settings: every outside address and key the program talks to, in one
# place, with its production default. Tests point them at loopback servers at
# run time; these are only the defaults compiled in.
set(BRENK_APP_IDENTIFIER "com.vostel.brenk" CACHE STRING "Application identifier")
set(BRENK_PRODUCT_NAME "brenk" CACHE STRING "Product name")

# Base addresses of the product's own services (answered by load_config).
set(BRENK_API_URL "https://api.brenk.app" CACHE STRING "Product HTTP API base address")
set(BRENK_CDN_URL "https://cdn.brenk.app" CACHE STRING "Product download server base address")
set(BRENK_WEB_URL "https://brenk.app" CACHE STRING "Product web site base address")
