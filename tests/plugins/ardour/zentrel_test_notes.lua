ardour {
	["type"]    = "dsp",
	name        = "Zentrel Test Notes",
	category    = "Utility",
	license     = "GPL-3.0-or-later",
	author      = "Zentrel tests",
	description = [[Plays a list of MIDI events at fixed timeline samples while the transport rolls, in place
of the track's input. The session script writes the list into the shared memory before it rolls:
int 0 holds the number of events, then four ints per event (sample, status, data 1, data 2), in
order of their samples.]]
}

local max_events = 1024
local next_event = 1   -- the first event not played yet
local last_position = -1

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

function dsp_init (rate)
	self:shmem ():allocate (1 + 4 * max_events)
	self:shmem ():clear ()
end

-- Runs in the process thread. The track's own input is dropped: only the list plays.
function dsp_run (_, _, n_samples)
	if not Session:transport_rolling () then
		return
	end

	local shm = self:shmem ()
	local count = math.min (shm:atomic_get_int (0), max_events)
	local events = shm:to_int (1):array ()
	local position = Session:transport_sample ()

	if position < last_position then
		next_event = 1   -- located back: find the first event from here
	end
	last_position = position

	while next_event <= count and events[4 * next_event - 3] < position do
		next_event = next_event + 1
	end

	local out = 1
	while next_event <= count do
		local base = 4 * next_event - 3
		local sample = events[base]
		if sample >= position + n_samples then
			break
		end
		midiout[out] = { time = sample - position + 1, data = { events[base + 1], events[base + 2], events[base + 3] } }
		out = out + 1
		next_event = next_event + 1
	end
end
