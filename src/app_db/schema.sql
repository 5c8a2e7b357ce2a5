-- brenk.db schema, version 1. This text is frozen: its SHA-384 is recorded
-- in every user's database, and any change to it stops their start-up.

CREATE TABLE IF NOT EXISTS evtcs (
    path TEXT PRIMARY KEY,
    hash TEXT UNIQUE,
    hash_lower_bound TEXT,
    hash_upper_bound TEXT,
    dps_report_url TEXT,
    start_time_unix INTEGER,
    end_time_unix INTEGER,
    arc_build TEXT,
    duration_ms INTEGER,
    log_id INTEGER,
    elite_insights_version TEXT,
    difficulty_id INTEGER,
    fractal_scale INTEGER,
    present_fractal_instabilities TEXT,
    gw2_build INTEGER,
    is_late_start INTEGER,
    missing_pre_event INTEGER,
    recorded_account_by TEXT,
    recorded_by TEXT,
    recorder_profession_id INTEGER,
    recorder_dps REAL,
    recorder_is_commander INTEGER NOT NULL DEFAULT 0,
    success INTEGER,
    encounter_health_percent REAL,
    player_count INTEGER,
    status TEXT DEFAULT 'discovered',
    html_path TEXT,
    json_path TEXT,
    claimed_at INTEGER,
    retry_count INTEGER NOT NULL DEFAULT 0,
    file_size_bytes INTEGER,
    last_error TEXT
);

CREATE INDEX IF NOT EXISTS idx_evtcs_status_path ON evtcs (status, path);
CREATE INDEX IF NOT EXISTS idx_evtcs_status_priority_time_size ON evtcs (status, start_time_unix, file_size_bytes);
CREATE INDEX IF NOT EXISTS idx_evtcs_start_time_path ON evtcs (start_time_unix, path);

CREATE TABLE IF NOT EXISTS evtc_players (
    evtc_hash TEXT NOT NULL,
    account TEXT NOT NULL,
    character_name TEXT,
    profession_id INTEGER,
    guild_id TEXT,
    subgroup INTEGER,
    has_commander_tag INTEGER NOT NULL DEFAULT 0,
    dps REAL,
    power_damage REAL,
    condi_damage REAL,
    breakbar_damage REAL,
    damage_taken REAL,
    barrier_damage_taken REAL,
    evaded_count INTEGER NOT NULL DEFAULT 0,
    dodge_count INTEGER NOT NULL DEFAULT 0,
    blocked_count INTEGER NOT NULL DEFAULT 0,
    down_count INTEGER NOT NULL DEFAULT 0,
    dead_count INTEGER NOT NULL DEFAULT 0,
    condition_cleanses_count INTEGER NOT NULL DEFAULT 0,
    resurrect_count INTEGER NOT NULL DEFAULT 0,
    is_dps INTEGER NOT NULL DEFAULT 0,
    is_boondps INTEGER NOT NULL DEFAULT 0,
    is_support INTEGER NOT NULL DEFAULT 0,
    boon_type INTEGER,
    PRIMARY KEY (evtc_hash, account, character_name)
);

CREATE INDEX IF NOT EXISTS idx_evtc_players_evtc_hash ON evtc_players (evtc_hash);
CREATE INDEX IF NOT EXISTS idx_evtc_players_account ON evtc_players (account);
CREATE INDEX IF NOT EXISTS idx_evtc_players_guild_id ON evtc_players (guild_id);
CREATE INDEX IF NOT EXISTS idx_evtc_players_profession_id ON evtc_players (profession_id);

CREATE TABLE IF NOT EXISTS guilds (
    guild_id TEXT PRIMARY KEY,
    name TEXT,
    tag TEXT,
    emblem_json TEXT,
    status TEXT NOT NULL DEFAULT 'pending'
);

CREATE INDEX IF NOT EXISTS idx_guilds_status ON guilds (status);

CREATE TABLE IF NOT EXISTS tags (
    tag_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    color TEXT NOT NULL DEFAULT '#c5a369',
    icon TEXT NOT NULL DEFAULT 'star_full',
    no_auto_upload INTEGER DEFAULT 0,
    no_auto_process INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS evtc_tags (
    path TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    PRIMARY KEY (path, tag_id)
);

CREATE TABLE IF NOT EXISTS active_tags (
    tag_id TEXT PRIMARY KEY,
    started_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    ends_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_tags_name ON tags (name);
CREATE INDEX IF NOT EXISTS idx_evtc_tags_path ON evtc_tags (path);
CREATE INDEX IF NOT EXISTS idx_evtc_tags_tag_id ON evtc_tags (tag_id);
CREATE INDEX IF NOT EXISTS idx_active_tags_ends_at ON active_tags (ends_at);

CREATE TABLE IF NOT EXISTS api_keys (
    api_key_id TEXT PRIMARY KEY,
    name TEXT,
    gw2_account_name TEXT,
    gw2_account_id TEXT,
    is_default INTEGER NOT NULL DEFAULT 0,
    permission_account INTEGER NOT NULL DEFAULT 0,
    permission_builds INTEGER NOT NULL DEFAULT 0,
    permission_characters INTEGER NOT NULL DEFAULT 0,
    permission_guilds INTEGER NOT NULL DEFAULT 0,
    permission_inventories INTEGER NOT NULL DEFAULT 0,
    permission_progression INTEGER NOT NULL DEFAULT 0,
    permission_pvp INTEGER NOT NULL DEFAULT 0,
    permission_tradingpost INTEGER NOT NULL DEFAULT 0,
    permission_unlocks INTEGER NOT NULL DEFAULT 0,
    permission_wallet INTEGER NOT NULL DEFAULT 0,
    last_refreshed_at INTEGER NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_api_keys_is_default ON api_keys (is_default);

CREATE TABLE IF NOT EXISTS patches (
    patch_id INTEGER PRIMARY KEY,
    wingman_id TEXT UNIQUE,
    name TEXT NOT NULL,
    from_date INTEGER NOT NULL,
    until_date INTEGER NOT NULL,
    min_game_build INTEGER NOT NULL DEFAULT 0,
    notes_url TEXT,
    description TEXT,
    disabled INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX IF NOT EXISTS idx_patches_from_date_desc ON patches (from_date DESC);
CREATE INDEX IF NOT EXISTS idx_patches_min_game_build ON patches (min_game_build);
CREATE INDEX IF NOT EXISTS idx_patches_disabled_from_date ON patches (disabled, from_date DESC);

CREATE TABLE IF NOT EXISTS patch_sync_meta (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    last_synced_at INTEGER,
    last_error TEXT
);

CREATE TABLE IF NOT EXISTS groups (
    group_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    description TEXT,
    color TEXT,
    min_players INTEGER NOT NULL DEFAULT 1 CHECK (min_players >= 1 AND min_players <= 10),
    guild_id TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CHECK (guild_id IS NULL OR guild_id <> ''),
    FOREIGN KEY (guild_id) REFERENCES guilds (guild_id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS idx_groups_name ON groups (name);
CREATE INDEX IF NOT EXISTS idx_groups_guild_id ON groups (guild_id);

CREATE TABLE IF NOT EXISTS group_members (
    group_id INTEGER NOT NULL,
    account_name TEXT NOT NULL,
    PRIMARY KEY (group_id, account_name),
    FOREIGN KEY (group_id) REFERENCES groups (group_id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_group_members_group_id ON group_members (group_id);
CREATE INDEX IF NOT EXISTS idx_group_members_account_name ON group_members (account_name);

CREATE TABLE IF NOT EXISTS group_boss_exclusions (
    group_id INTEGER NOT NULL,
    boss_id INTEGER NOT NULL,
    PRIMARY KEY (group_id, boss_id),
    FOREIGN KEY (group_id) REFERENCES groups (group_id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_group_boss_exclusions_group_id ON group_boss_exclusions (group_id);
CREATE INDEX IF NOT EXISTS idx_group_boss_exclusions_boss_id ON group_boss_exclusions (boss_id);

CREATE TABLE IF NOT EXISTS evtc_group_matches (
    path TEXT NOT NULL,
    group_id INTEGER NOT NULL,
    label TEXT NOT NULL,
    color TEXT,
    group_type TEXT NOT NULL,
    PRIMARY KEY (path, group_id)
);

CREATE TABLE IF NOT EXISTS evtc_group_match_state (
    path TEXT PRIMARY KEY,
    computed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_evtc_group_matches_group_id_path ON evtc_group_matches (group_id, path);

CREATE TABLE IF NOT EXISTS rss_cache (
    feed_id TEXT PRIMARY KEY,
    fetched_at INTEGER NOT NULL,
    data TEXT
);
