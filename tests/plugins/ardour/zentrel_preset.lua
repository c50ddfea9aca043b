-- A VST3 preset loaded into Zentrel while the transport rolls, for ardour7-lua on the Dummy
-- backend (tests/plugins/ardour_preset_test.py). Environment:
--   ZENTREL_SESSION_DIR   the new session's folder
--   ZENTREL_PRESET        the label of the preset (a .vstpreset the test put where Ardour looks)
-- The session is saved after the preset is loaded, and "done" printed; a host that freezes in
-- load_preset never gets there.

local function env (name)
	local value = os.getenv (name)
	assert (value and value ~= "", "the environment lacks " .. name)
	return value
end

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
assert (create_session (env ("ZENTREL_SESSION_DIR"), "zentrel", 48000), "cannot create the session")

local midi = ARDOUR.DataType ("midi")
local tracks = Session:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (midi, 1), true,
                                       ARDOUR.PluginInfo (), nil, nil, 1, "Zentrel",
                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert (tracks:size () == 1, "cannot add the MIDI track")
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Zentrel", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "Ardour does not find the plugin")
assert (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, "cannot insert the plugin")

local preset = plugin:to_insert ():plugin (0):preset_by_label (env ("ZENTREL_PRESET"))
assert (preset and preset.valid, "Ardour lists no preset " .. env ("ZENTREL_PRESET"))

Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
local waited = 0
while not Session:transport_rolling () do
	assert (waited < 3000, "the transport did not start")
	ARDOUR.LuaAPI.usleep (10000)
	waited = waited + 1
end

print ("loading the preset while rolling")
io.stdout:flush ()
assert (plugin:to_insert ():plugin (0):load_preset (preset), "the preset did not load")
print ("loaded")

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
waited = 0
while Session:transport_rolling () do
	assert (waited < 3000, "the transport did not stop")
	ARDOUR.LuaAPI.usleep (10000)
	waited = waited + 1
end

Session:save_state ("", false, false, false, false, false)
print ("done")
