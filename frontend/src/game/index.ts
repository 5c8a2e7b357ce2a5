export * from './encounters'
export * from './instabilities'
export * from './modes'
export * from './professions'
