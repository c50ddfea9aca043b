ardour {
	["type"]    = "dsp",
	name        = "Zentrel Test Logger",
	category    = "Utility",
	license     = "GPL-3.0-or-later",
	author      = "Zentrel tests",
	description = [[Records the MIDI events that reach it while the transport rolls, with their timeline
samples, and passes them on. The session script reads them from the shared memory: int 0 holds
the number recorded, then five ints per event (sample, size, the first three bytes).]]
}

local max_events = 4096

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

function dsp_init (rate)
	self:shmem ():allocate (1 + 5 * max_events)
	self:shmem ():clear ()
end

-- Runs in the process thread.
function dsp_run (_, _, n_samples)
	local rolling = Session:transport_rolling ()
	local position = Session:transport_sample ()
	local shm = self:shmem ()
	local count = shm:atomic_get_int (0)
	local events = shm:to_int (1):array ()

	for i, event in ipairs (midiin) do
		midiout[i] = event
		local data = event["data"]
		if rolling and count < max_events then
			local base = 5 * count + 1
			events[base] = position + event["time"] - 1
			events[base + 1] = #data
			events[base + 2] = data[1] or -1
			events[base + 3] = data[2] or -1
			events[base + 4] = data[3] or -1
			count = count + 1
		end
	end

	shm:atomic_set_int (0, count)
end
