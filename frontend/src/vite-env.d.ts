/// <reference types="vite/client" />

/** The product's download host (scheme, host, no trailing slash); a build setting. */
declare const __BRENK_UPDATER_HOST__: string
