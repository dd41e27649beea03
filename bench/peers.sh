#!/usr/bin/env bash
# The suite's products against the open-source LV2 plug-ins a Linux user would pick instead, each
# pair at settings that do comparable work, measured in one host run (zthost bench: the same
# generated signal, several rounds interleaved, medians). Prints one Markdown table per product and
# block size; the ratio column is each plug-in's cost over ours (above 1: ours is cheaper).
#
#   bash bench/peers.sh [--no-install] [--build DIR] [--jobs N] [--only REGEX] [--cpu N] [--seconds S] [--rounds N]
#
# Installs the peers with apt-get (they are never a build dependency), builds the host and the
# product bundles (in build-peers/ unless told, N jobs at a time), and skips a product that does not
# exist yet or a peer that is missing. --only runs the tables whose product name matches REGEX.
set -euo pipefail
cd "$(dirname "$0")/.."

install=1
build="build-peers"
cpu=$(( $(nproc) - 1 ))
seconds=20
rounds=5
jobs=$(nproc)
only=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --no-install) install=0; shift ;;
        --build) build="$2"; shift 2 ;;
        --cpu) cpu="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --only) only="$2"; shift 2 ;;
        *) echo "usage: bash bench/peers.sh [--no-install] [--build DIR] [--jobs N] [--only REGEX] [--cpu N] [--seconds S] [--rounds N]" >&2
           exit 2 ;;
    esac
done
[[ "$cpu" =~ ^[0-9]+$ && "$seconds" =~ ^[0-9.]+$ && "$rounds" =~ ^[0-9]+$ && "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "peers.sh: bad number" >&2; exit 2; }

peer_packages=(lsp-plugins-lv2 x42-plugins calf-plugins dragonfly-reverb-lv2 lilv-utils)
if [[ $install -eq 1 ]]; then
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${peer_packages[@]}" >&2
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
# The host and the bundles only: the tests and benchmarks are not needed here.
targets=(zthost)
for list in products/*/CMakeLists.txt; do
    folder=$(sed -n 's/^zt_add_product(\([a-z0-9_]*\).*/\1/p' "$list")
    [[ -n "$folder" ]] && targets+=("${folder}_VST3")
done
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}" >&2
zthost="$build/tools/zthost"

mapfile -t installed < <(lv2ls 2>/dev/null || true)
have_peer() {
    local uri
    for uri in "${installed[@]}"; do [[ "$uri" == "$1" ]] && return 0; done
    return 1
}

# A table is built up from `ours` and `peer` entries and run by `run_table`.
entries=()
product=""
title=""
begin_table() {   # product name, what is compared
    product="$1"
    title="$2"
    entries=()
}
ours() {          # label, then --set ID=VALUE...
    local bundle
    bundle=$(find "$build/products" -type d -name "$product.vst3" -print -quit 2>/dev/null || true)
    [[ -n "$bundle" ]] || return 0
    entries+=("$bundle" --label "$1")
    shift
    entries+=("$@")
}
peer() {          # URI, label, then --set SYMBOL=VALUE...
    have_peer "$1" || { echo "peers.sh: $2 ($1) is not installed" >&2; return 0; }
    entries+=("$1" --label "$2")
    shift 2
    entries+=("$@")
}
run_table() {
    [[ ${#entries[@]} -gt 0 && "${entries[0]}" == *.vst3 ]] || { echo "peers.sh: no $product yet" >&2; return 0; }
    [[ -z "$only" || "$product" =~ $only ]] || return 0
    local block
    for block in 512 64; do
        echo
        echo "### $product: $title ($block-sample blocks)"
        echo
        taskset -c "$cpu" "$zthost" bench "${entries[@]}" --block "$block" --seconds "$seconds" \
            --rounds "$rounds" --cpu "$cpu" --markdown || echo "(some entries failed; see above)"
    done
}

echo "## Peers, $(date -u +%Y-%m-%d), $(nproc) cores ($(lscpu 2>/dev/null | sed -n 's/^Model name: *//p'))"
echo
echo "48 kHz stereo, pink noise at -18 dBFS with a hit every 250 ms, $seconds s, $rounds rounds, pinned to cpu $cpu."
echo "ns/sample is CPU time per stereo sample; ratio is cost over the first row (ours)."

# ---- Pairings ----------------------------------------------------------------------------------
# CALDEX EQ: eight static bell bands (type item 0, Q 1) against parametric EQs with eight bands on
# at the same frequencies and gains (Calf and fil4 have two of them as shelves and two as cuts).
eq_freqs=(60 150 400 900 2000 4000 8000 12000)
eq_gains_db=(3 -3 2 -2 3 -3 2 -2)
caldex_eq=(); lsp_eq=()
for i in 0 1 2 3 4 5 6 7; do
    caldex_eq+=(--set "eq_b$((i + 1))_use=1" --set "eq_b$((i + 1))_type=0" --set "eq_b$((i + 1))_freq=${eq_freqs[$i]}"
                --set "eq_b$((i + 1))_gain=${eq_gains_db[$i]}" --set "eq_b$((i + 1))_q=1")
    lsp_eq+=(--set "ft_$i=Bell" --set "f_$i=${eq_freqs[$i]}" --set "q_$i=1"
             --set "g_$i=$(awk -v d="${eq_gains_db[$i]}" 'BEGIN { printf "%.4f", 10 ^ (d / 20) }')")
done
begin_table "CALDEX EQ" "8 static bands against parametric EQs"
ours "CALDEX EQ, 8 static bells" "${caldex_eq[@]}"
peer http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo "LSP Parametric EQ x16, 8 bells" "${lsp_eq[@]}"
peer http://calf.sourceforge.net/plugins/Equalizer8Band "Calf Equalizer 8 Band, all on" \
    --set hp_active=1 --set hp_freq=30 --set ls_active=1 --set ls_freq=100 --set ls_level=1.41 \
    --set p1_active=1 --set p1_freq=400 --set p1_level=0.71 --set p2_active=1 --set p2_freq=900 --set p2_level=1.26 \
    --set p3_active=1 --set p3_freq=2000 --set p3_level=0.79 --set p4_active=1 --set p4_freq=4000 --set p4_level=1.41 \
    --set hs_active=1 --set hs_freq=8000 --set hs_level=0.71 --set lp_active=1 --set lp_freq=18000
peer "http://gareus.org/oss/lv2/fil4#stereo" "x42 fil4 EQ, all 8 sections on" \
    --set HighPass=1 --set HPfreq=30 --set LSsec=1 --set LSgain=3 --set sec1=1 --set freq1=400 --set gain1=-3 \
    --set sec2=1 --set freq2=900 --set gain2=2 --set sec3=1 --set freq3=2000 --set gain3=-2 \
    --set sec4=1 --set freq4=4000 --set gain4=3 --set HSsec=1 --set HSgain=-3 --set LowPass=1 --set LPfreq=18000
run_table

# KINDRO FET Comp: feed-back compression at 4:1 (ratio item 0), driven 10 dB into it, 0.5 ms attack,
# 100 ms release; the peers at 4:1 with a -18 dB threshold, 5 ms attack, 100 ms release.
begin_table "KINDRO FET Comp" "feed-back compressor at 4:1 against compressors"
ours "KINDRO FET Comp, 4:1" --set fet_ratio=0 --set fet_input=10 --set fet_attack=0.5 --set fet_release=100
peer http://lsp-plug.in/plugins/lv2/compressor_stereo "LSP Compressor Stereo, 4:1" \
    --set cr=4 --set al=0.126 --set at=5 --set rt=100
peer http://calf.sourceforge.net/plugins/Compressor "Calf Compressor, 4:1" \
    --set ratio=4 --set threshold=0.126 --set attack=5 --set release=100
peer "http://gareus.org/oss/lv2/darc#stereo" "x42 darc, ratio 0.75" \
    --set threshold=-18 --set Ratio=0.75 --set attack=0.005 --set release=0.1
run_table

# STRIVEN Delay: the digital mode (item 0), a synced quarter note (division item 10) at the host's
# 120 BPM (zthost runs without a play head), 50 % feedback, 30 % mix.
begin_table "STRIVEN Delay" "tempo delay, 1/4 at 120 BPM, feedback 50 %, against delays"
ours "STRIVEN Delay, 1/4, 50 %" --set dly_mode=0 --set dly_sync=1 --set dly_divl=10 --set dly_divr=10 \
    --set dly_feedback=50 --set dly_mix=30
peer http://calf.sourceforge.net/plugins/VintageDelay "Calf Vintage Delay, 1/4, 50 %" \
    --set bpm=120 --set subdiv=4 --set time_l=4 --set time_r=4 --set feedback=0.5 --set amount=0.5
peer http://lsp-plug.in/plugins/lv2/art_delay_stereo "LSP Artistic Delay, one line at 120 BPM, feedback 0.5" \
    --set on0=1 --set tempo0=120 --set fbg=0.5
run_table

# NIVALE Reverb: the hall algorithm (item 0) at 2.5 s decay against hall reverbs at 2.5 s.
begin_table "NIVALE Reverb" "hall, about 2.5 s, against hall reverbs"
ours "NIVALE Reverb, hall" --set verb_algo=0 --set verb_decay=2.5 --set verb_size=70 --set verb_mix=25
peer https://github.com/michaelwillis/dragonfly-reverb "Dragonfly Hall Reverb, 2.5 s" \
    --set decay=2.5 --set size=40 --set late_level=30
peer http://calf.sourceforge.net/plugins/Reverb "Calf Reverb, 2.5 s" \
    --set decay_time=2.5 --set room_size=3 --set amount=0.3
run_table

# The limiters at a -1 dB ceiling driven 6 dB into it, and the compressors at 4:1 with a -18 dB
# threshold, for every product paired with them.
limiter_peers() {
    peer http://lsp-plug.in/plugins/lv2/limiter_stereo "LSP Limiter Stereo, -1 dB" \
        --set g_in=2 --set th=0.891
    peer "http://gareus.org/oss/lv2/dpl#stereo" "x42 dpl, true peak, -1 dB" \
        --set gain=6 --set threshold=-1 --set truepeak=1
    peer http://calf.sourceforge.net/plugins/Limiter "Calf Limiter, -1 dB" \
        --set level_in=2 --set limit=0.891
}
compressor_peers() {
    peer http://lsp-plug.in/plugins/lv2/compressor_stereo "LSP Compressor Stereo, 4:1" \
        --set cr=4 --set al=0.126
    peer http://calf.sourceforge.net/plugins/Compressor "Calf Compressor, 4:1" \
        --set ratio=4 --set threshold=0.126
}

# SUMMIRA Limiter: the maximizer at its defaults (Transparent, -1 dB true-peak ceiling), driven
# 6 dB into it; the peers as true-peak or oversampled limiters at -1 dB, driven the same.
begin_table "SUMMIRA Limiter" "true-peak limiter at -1 dB, 6 dB into it, against limiters"
ours "SUMMIRA Limiter, Transparent" --set max_gain=6 --set max_ceiling=-1
limiter_peers
run_table

# BULWARD Bus Comp: the bus compressor at 4:1 (ratio item 2), -18 dB threshold; the peers at 4:1
# with a -18 dB threshold.
begin_table "BULWARD Bus Comp" "bus compressor at 4:1, -18 dB, against compressors"
ours "BULWARD Bus Comp, 4:1" --set bus_ratio=2 --set bus_thresh=-18
compressor_peers
run_table

# TQ-5B and TQ-4B Opto Comp: the opto cells at their defaults with peak reduction 60; the peers
# as gentle program compressors.
for opto in "TQ-5B Opto Comp" "TQ-4B Opto Comp"; do
    begin_table "$opto" "optical compressor, peak reduction 60, against compressors"
    ours "$opto, peak reduction 60" --set opto_peak=60
    peer http://lsp-plug.in/plugins/lv2/compressor_stereo "LSP Compressor Stereo, 3:1, slow" \
        --set cr=3 --set al=0.126 --set at=10 --set rt=300
    peer http://calf.sourceforge.net/plugins/Compressor "Calf Compressor, 3:1, slow" \
        --set ratio=3 --set threshold=0.126 --set attack=10 --set release=300
    run_table
done

# SMOLDREN Saturator: one band at its default style and drive against a single-band saturator.
begin_table "SMOLDREN Saturator" "one band at its defaults, against a saturator"
ours "SMOLDREN Saturator, one band" --set sat_bands=0
peer http://calf.sourceforge.net/plugins/Saturator "Calf Saturator, drive 6" \
    --set drive=6
run_table

# HUSHEN De-Esser: the split-band de-esser at its defaults (6.5 kHz, -6 dB threshold, 8 dB range,
# 1.5 ms lookahead) against Calf's split-band de-esser at 6.5 kHz and -6 dB.
begin_table "HUSHEN De-Esser" "split-band de-esser at 6.5 kHz against a de-esser"
ours "HUSHEN De-Esser, split, 6.5 kHz" --set ds_freq=6500 --set ds_thresh=-6 --set ds_range=8 --set ds_band=0
peer http://calf.sourceforge.net/plugins/Deesser "Calf Deesser, split, 6.5 kHz" \
    --set mode=1 --set f1_freq=6500 --set threshold=0.5
run_table

# VERITON Tune: pitch correction to the chromatic scale (scale item 0) at its default retune speed,
# against x42's autotune in its automatic mode with every note allowed. The peer is mono: it
# corrects one channel where ours corrects two.
begin_table "VERITON Tune" "pitch correction, chromatic, against an autotune"
ours "VERITON Tune, chromatic" --set tune_scale=0
peer http://gareus.org/oss/lv2/fat1 "x42 Autotune (mono), all notes" --set mode=0 --set corr=1
run_table

# BRELL Mix Bus used as a bus compressor: only the compressor on (tone EQ, tape and punch switched
# off; width and clipper are off by default) at 4:1 (ratio item 2), -18 dB, paired as BULWARD's.
# None of its modules switches hard, so the ones that are off still run: the row is what the product
# costs in that use, not the compressor's share (bench/README.md gives its profile).
begin_table "BRELL Mix Bus" "only the bus compressor on, 4:1, -18 dB, against compressors"
ours "BRELL Mix Bus, only the compressor on, 4:1" --set eq_on=0 --set tape_on=0 --set punch_on=0 \
    --set bus_ratio=2 --set bus_thresh=-18
compressor_peers
run_table

# VESTRAN Master used as a limiter: only the maximizer on (EQ, multiband and width switched off;
# resonance and colour are off by default), -1 dB true-peak ceiling, driven 6 dB into it, paired as
# SUMMIRA's. As in BRELL, the modules that are off still run (bench/products/vestran splits it).
begin_table "VESTRAN Master" "only the maximizer on, true peak at -1 dB, 6 dB into it, against limiters"
ours "VESTRAN Master, only the maximizer on" --set eq_on=0 --set mb_on=0 --set img_on=0 \
    --set max_gain=6 --set max_ceiling=-1
limiter_peers
run_table

# Not paired, for want of a peer of the same kind: GROMBEL Bass, LUMISK Synth, TRELLIC Live Vox,
# PARVANE Vocal, TETHRIX Vox Glue, CALMIS Resonance and ORVELL Guitar (see bench/README.md).
