# Build settings: every outside address and key the program talks to, in one
# place, with its production default. Tests point them at loopback servers at
# run time; these are only the defaults compiled in.
set(BRENK_APP_IDENTIFIER "com.vostel.brenk" CACHE STRING "Application identifier")
set(BRENK_PRODUCT_NAME "brenk" CACHE STRING "Product name")
