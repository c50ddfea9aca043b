# Sourced by guest.sh inside the VM, after its own phases (uses its poll, note, stop_app, links_of,
# raw_ends_with, OUT and CARD). The host put the Debian package made by cpack into package/ and
# the settings files into settings/; tests/alsa/package_checks.py checks what this leaves in out/.
#
# Phase "package-direct": the package installed with dpkg -i (its declared dependencies are in the
# image, nothing else), the installed zentrel headless between VirMIDI 0-0 and VirMIDI 0-1.
# Phase "package-net": an aseqnet server and client over the loopback address; the installed
# zentrel's output bound by name to the bridge's port "Network", the far side of the bridge
# connected to VirMIDI 0-1: the controllers cross the network hop before they reach hw:0,1.

# Starts the installed zentrel, headless, with a settings file in a fresh HOME; sets APP.
start_installed_app() { # phase settings-file
    local home=/tmp/home-$1
    rm -rf "$home"; mkdir -p "$home/.config"
    cp "settings/$2" "$home/.config/Zentrel.settings"
    env -u DISPLAY HOME="$home" zentrel > "$OUT/$1-app.log" 2>&1 &
    APP=$!
    note "$1: installed zentrel started (pid $APP) with $2"
}

# Plays notes.hex into hw:0,0 and records what hw:0,1 gives until the last controller is there.
play_and_record() { # phase
    amidi -p "hw:$CARD,1" -r "$OUT/$1-received.raw" & local reader=$!
    wait_open "$reader" "midiC${CARD}D1" || note "$1: reader did not open hw:$CARD,1"
    amidi -p "hw:$CARD,0" -S "$(cat notes.hex)"
    poll 30 raw_ends_with "$OUT/$1-received.raw" "$(cut -d' ' -f2- last-controller.hex)" ||
        note "$1: last controller not seen"
    kill "$reader"; wait "$reader" 2>/dev/null
    note "$1: received $(stat -c %s "$OUT/$1-received.raw") bytes"
    /tmp/bin/ZentrelMidiLatency 200 > "$OUT/$1-latency.txt" 2>&1
    echo $? > "$OUT/$1-latency-status"
    note "$1: $(cat "$OUT/$1-latency.txt")"
}

bridge_clients() { [ "$(grep -c '^Client *[0-9]* : "Net ' /proc/asound/seq/clients)" -ge "$1" ]; }
client_connected() { grep -q 'ok.. connected' "$OUT/aseqnet-client.log"; }

# The guest's loopback interface starts down, and it has no ip or ifconfig: set IFF_UP on "lo"
# (SIOCGIFFLAGS, SIOCSIFFLAGS on a struct ifreq); the kernel gives it 127.0.0.1 then.
loopback_up() {
    perl -MSocket -e '
        socket (my $s, AF_INET, SOCK_DGRAM, 0) or die "socket: $!\n";
        my $ifr = pack ("Z16 s x22", "lo", 0);
        ioctl ($s, 0x8913, $ifr) or die "SIOCGIFFLAGS: $!\n";
        ioctl ($s, 0x8914, pack ("Z16 s x22", "lo", unpack ("x16 s", $ifr) | 1)) or die "SIOCSIFFLAGS: $!\n";'
}

# The sequencer address (client:port) of every port "Network" of an aseqnet client (both ends
# are named "Net Client") that the Zentrel client writes to (near) or does not (far), one per line.
# (Zentrel's own output port takes the name of the port it writes to: it is not one of them.)
network_ports() { # near|far
    awk -v want="$1" '
        /^Client / { client = $2; bridge = index($0, ": \"Net ") > 0; network = 0 }
        /^Client .*: "Zentrel"/ { zentrel = $2 }
        /^  Port / { network = bridge && index($0, "\"Network\"") > 0
                     if (network) { port = client ":" $2; ports[++n] = port } }
        network && /^    Connected From:/ { from[port] = $0 }
        END { for (i = 1; i <= n; i++) {
                  near = zentrel != "" && index(from[ports[i]], " " zentrel ":") > 0
                  if ((want == "near") == near) print ports[i] } }' /proc/asound/seq/clients
}
zentrel_writes_network() { app_alive || return 2; [ -n "$(network_ports near)" ]; }

# The cost of the hop, measured in alternating turns with the same installed zentrel, so that the
# load of the host weighs on both paths alike: each turn starts it bound either to VirMIDI 0-1
# directly or to "Network" (the bridge's far side stays connected to VirMIDI 0-1 throughout; a
# third party cannot subscribe to zentrel's own ports, so the binding is what changes).
zentrel_client() { awk '/^Client .*: "Zentrel"/ { print $2 }' /proc/asound/seq/clients; }
zentrel_writes_virmidi_1() {
    app_alive || return 2
    local client; client=$(zentrel_client)
    [ -n "$client" ] && links_of "VirMIDI $CARD-1" | grep '^Connected From' | grep -q " $client:"
}
compare_direct_and_network() {
    local turn path
    for turn in 1 2 3 4; do
        for path in direct network; do
            if [ $path = direct ]; then
                start_installed_app "turn-$turn-$path" bound.settings
                poll 60 input_bound && poll 20 zentrel_writes_virmidi_1
            else
                start_installed_app "turn-$turn-$path" network.settings
                poll 60 input_bound && poll 20 zentrel_writes_network
            fi || note "turn $turn, $path: not bound"
            /tmp/bin/ZentrelMidiLatency 60 >> "$OUT/package-turns-$path.txt" 2>&1
            echo "status $?" >> "$OUT/package-turns-$path.txt"
            stop_app "turn-$turn-$path"
        done
    done
    note "package-net: turns, direct: $(grep -o 'median [0-9.]* ms' "$OUT/package-turns-direct.txt" | tr '\n' ' ')"
    note "package-net: turns, network: $(grep -o 'median [0-9.]* ms' "$OUT/package-turns-network.txt" | tr '\n' ' ')"
}

#==============================================================================
note "package: dpkg -i $(ls package/)"
dpkg -i package/*.deb > "$OUT/package-dpkg.log" 2>&1
echo $? > "$OUT/package-dpkg-status"
dpkg-query -s zentrel > "$OUT/package-query.txt" 2>&1
dpkg-query -L zentrel > "$OUT/package-files.txt" 2>&1
command -v zentrel > "$OUT/package-command.txt" 2>&1
note "package: dpkg -i exit status $(cat "$OUT/package-dpkg-status"), zentrel is $(cat "$OUT/package-command.txt")"

#==============================================================================
start_installed_app package-direct bound.settings
if poll 60 input_bound && poll 20 output_bound; then
    note "package-direct: both devices subscribed"
    cp /proc/asound/seq/clients "$OUT/package-direct-clients.txt"
    play_and_record package-direct
else
    note "package-direct: the app did not subscribe to both devices"
    cp /proc/asound/seq/clients "$OUT/package-direct-clients.txt"
fi
stop_app package-direct

#==============================================================================
loopback_up 2> "$OUT/loopback.log" || note "package-net: loopback not up: $(cat "$OUT/loopback.log")"
# -v: aseqnet reports its connection; stdbuf: on stdout, which would stay in its buffer otherwise.
stdbuf -oL aseqnet -v > "$OUT/aseqnet-server.log" 2>&1 & SERVER=$!
poll 20 bridge_clients 1 || note "package-net: the aseqnet server made no sequencer client"
stdbuf -oL aseqnet -v 127.0.0.1 > "$OUT/aseqnet-client.log" 2>&1 & CLIENT=$!
poll 20 bridge_clients 2 && poll 20 client_connected || note "package-net: the aseqnet client did not connect"
note "package-net: aseqnet server (pid $SERVER) and client (pid $CLIENT): $(tr '\n' ' ' < "$OUT/aseqnet-client.log")"

start_installed_app package-net network.settings
if poll 60 input_bound && poll 20 zentrel_writes_network; then
    FAR=$(network_ports far)
    VIRMIDI_1=$(echo $RIG_VIRMIDI_CLIENTS | cut -d' ' -f2):0
    note "package-net: zentrel writes to Network port $(network_ports near); far side $FAR -> VirMIDI $CARD-1 ($VIRMIDI_1)"
    aconnect "$FAR" "$VIRMIDI_1"
    poll 20 output_bound || note "package-net: the far side did not subscribe to VirMIDI $CARD-1"
    cp /proc/asound/seq/clients "$OUT/package-net-clients.txt"
    play_and_record package-net
    stop_app package-net
    compare_direct_and_network
else
    note "package-net: the app did not bind its input and the network port"
    cp /proc/asound/seq/clients "$OUT/package-net-clients.txt"
    stop_app package-net
fi
kill "$CLIENT" "$SERVER" 2>/dev/null; wait "$CLIENT" "$SERVER" 2>/dev/null
