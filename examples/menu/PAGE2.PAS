playtime
