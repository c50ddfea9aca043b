-- One run of a headless Ardour session with Zentrel on a MIDI track, for ardour7-lua on the
-- Dummy backend. The test (tests/plugins/ardour_host_test.py) says what to do through the
-- environment:
--   ZENTREL_SESSION_DIR, ZENTREL_SESSION_NAME   the session's folder and name
--   ZENTREL_MODE      "create": a new session with the track "Zentrel": the note player, the
--                     plugin, the logger; "load": the saved session as it is
--   ZENTREL_PLUGIN_TYPE, ZENTREL_PLUGIN_ID       "LV2" and the URI, or "VST3" and the name
--   ZENTREL_NOTES     a file of events to play, one per line: sample status data1 data2
--   ZENTREL_END       the timeline sample to roll to
--   ZENTREL_LOG       where to write what reached the logger, one line per event: sample bytes...
--   ZENTREL_AUTOMATE  optional, "SAMPLE BEFORE AFTER NAME": the plugin's automation control
--                     NAME plays BEFORE up to SAMPLE and AFTER from there on (values as the
--                     control takes them)
-- Then the session is saved and closed. Any failure ends the script with an error, which makes
-- ardour7-lua exit with a non-zero status.

local function env (name)
	local value = os.getenv (name)
	assert (value and value ~= "", "the environment lacks " .. name)
	return value
end

local function processor_named (route, name)
	local i = 0
	while true do
		local proc = route:nth_processor (i)
		if proc:isnil () then
			return nil
		end
		if proc:display_name () == name then
			return proc
		end
		i = i + 1
	end
end

local NOTES, LOGGER = "Zentrel Test Notes", "Zentrel Test Logger"

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")

local dir, name = env ("ZENTREL_SESSION_DIR"), env ("ZENTREL_SESSION_NAME")
local mode = env ("ZENTREL_MODE")
local track

if mode == "create" then
	assert (create_session (dir, name, 48000), "cannot create the session")
	local midi = ARDOUR.DataType ("midi")
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (midi, 1), true,
	                                       ARDOUR.PluginInfo (), nil, nil, 1, "Zentrel",
	                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	assert (tracks:size () == 1, "cannot add the MIDI track")
	track = tracks:front ()

	local types = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
	local plugin_type = assert (types[env ("ZENTREL_PLUGIN_TYPE")], "unknown plugin type")
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, env ("ZENTREL_PLUGIN_ID"), plugin_type, "")
	assert (not plugin:isnil (), "Ardour does not find the plugin " .. env ("ZENTREL_PLUGIN_ID"))

	local chain = { ARDOUR.LuaAPI.new_luaproc (Session, NOTES), plugin, ARDOUR.LuaAPI.new_luaproc (Session, LOGGER) }
	for index, proc in ipairs (chain) do
		assert (not proc:isnil (), "cannot make processor " .. index)
		assert (track:add_processor_by_index (proc, index - 1, nil, true) == 0, "cannot insert processor " .. index)
	end
elseif mode == "load" then
	assert (load_session (dir, name), "cannot load the session")
	track = Session:route_by_name ("Zentrel")
	assert (not track:isnil (), "the loaded session has no track Zentrel")
else
	error ("unknown mode " .. mode)
end

-- The plugin, as the session has it (the processor between the player and the logger).
local notes, logger = processor_named (track, NOTES), processor_named (track, LOGGER)
assert (notes and logger, "the track lacks the note player or the logger")
local plugin = track:nth_plugin (1)
assert (not plugin:isnil (), "the track has no plugin after the note player")
print ("plugin: " .. plugin:display_name () .. " (" .. plugin:to_insert ():plugin (0):unique_id () .. ")")

-- What Ardour makes of the plugin: its automation controls and the track's outputs.
do
	local automatable, names = plugin:to_automatable (), {}
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if not control:isnil () then
			names[#names + 1] = control:name ()
		end
	end
	print ("controls: " .. table.concat (names, "|"))
	print ("track outputs: " .. track:n_outputs ():n_audio () .. " audio, " .. track:n_outputs ():n_midi () .. " MIDI")
end

-- An automation of one of the plugin's parameters, played while rolling.
local automate = os.getenv ("ZENTREL_AUTOMATE")
if automate and automate ~= "" then
	local at, before, after, wanted = automate:match ("^(%d+) (%S+) (%S+) (.+)$")
	assert (wanted, "bad ZENTREL_AUTOMATE: " .. automate)
	local automatable = plugin:to_automatable ()
	local control, names = nil, {}
	for param in automatable:all_automatable_params ():iter () do
		local candidate = automatable:automation_control (param, false)
		if not candidate:isnil () then
			names[#names + 1] = candidate:name ()
			if candidate:name () == wanted then
				control = candidate
			end
		end
	end
	assert (control, "the plugin has no automation control " .. wanted .. " (it has: " .. table.concat (names, ", ") .. ")")
	-- A step, not a ramp between the two points.
	local list = control:alist ()
	list:clear_list ()
	list:set_interpolation (Evoral.InterpolationStyle.Discrete)
	list:add (Temporal.timepos_t (0), tonumber (before), false, false)
	list:add (Temporal.timepos_t (math.tointeger (tonumber (at))), tonumber (after), false, false)
	control:set_automation_state (ARDOUR.AutoState.Play)
	print ("automating " .. wanted .. " from " .. before .. " to " .. after .. " at sample " .. at)
end

-- The events to play, into the player's shared memory.
local list = {}
for line in io.lines (env ("ZENTREL_NOTES")) do
	local values = {}
	for value in line:gmatch ("%S+") do
		values[#values + 1] = math.tointeger (tonumber (value))
	end
	assert (#values == 4, "bad event line: " .. line)
	list[#list + 1] = values
end

local shm = notes:to_insert ():plugin (0):to_luaproc ():shmem ()
local player = shm:to_int (1):array ()
for i, values in ipairs (list) do
	for k = 1, 4 do
		player[4 * (i - 1) + k] = values[k]
	end
end
shm:atomic_set_int (0, #list)

-- Roll from the start to the end of the list, then stop; a bound on the wall-clock time keeps
-- a stuck engine from hanging the test.
local finish = math.tointeger (tonumber (env ("ZENTREL_END")))
Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 200 do
	if Session:transport_sample () == 0 and not Session:transport_rolling () then break end
	ARDOUR.LuaAPI.usleep (10000)
end
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
local waited = 0
while Session:transport_sample () < finish do
	assert (waited < 30000, "the transport did not reach sample " .. finish .. " in 30 s")
	ARDOUR.LuaAPI.usleep (10000)
	waited = waited + 10
end
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 200 do
	if not Session:transport_rolling () then break end
	ARDOUR.LuaAPI.usleep (10000)
end
assert (not Session:transport_rolling (), "the transport did not stop")

-- What reached the logger.
local log = assert (io.open (env ("ZENTREL_LOG"), "w"))
local recorded = logger:to_insert ():plugin (0):to_luaproc ():shmem ()
local events = recorded:to_int (1):array ()
for i = 0, recorded:atomic_get_int (0) - 1 do
	local base = 5 * i + 1
	local line = tostring (events[base])
	for k = 1, math.min (events[base + 1], 3) do
		line = line .. " " .. events[base + 1 + k]
	end
	log:write (line .. "\n")
end
log:close ()

assert (Session:save_state ("", false, false, false, false, false) == 0, "cannot save the session")
close_session ()
print ("done")
