#!/usr/bin/env bash
# Network namespaces for end-to-end tests: a small lab of hosts joined by veth links, with
# addresses from 192.168.1.0/24 and 203.0.113.0/24 that exist only inside the namespaces.
#
#   netns.sh up TOPOLOGY PREFIX   (re)creates the namespaces of TOPOLOGY, named PREFIX<host>
#   netns.sh down PREFIX          deletes every namespace whose name begins with PREFIX
#
# PREFIX must begin with "kst-" (for example "kst-1234-nat-"). Topologies:
#   nat       PREFIXserver 203.0.113.10/24 -- PREFIXrouter 203.0.113.1/24 | 192.168.1.1/24
#             (forwards, masquerades towards the server) -- PREFIXclient 192.168.1.2/24,
#             default route via 192.168.1.1
#   nat6      nat, and IPv6 routed without NAT: PREFIXserver 2001:db8:20::cb00:710a/64 (that is
#             2001:db8:20::203.0.113.10) -- PREFIXrouter 2001:db8:20::1/64 | 2001:db8:10::1/64 --
#             PREFIXclient 2001:db8:10::2/64; the client's and the server's /64 differ
#   lan       PREFIXserver 203.0.113.10/24 -- PREFIXclient 203.0.113.2/24 on one link
#   isolated  PREFIXclient with lo only
# Every namespace has lo up. Both commands are idempotent; "up" deletes what it made when a step
# fails. Exit codes: 0 done, 1 failed, 2 usage, 77 this system cannot build the topology (not root,
# no network namespaces, no nft or iptables for the NAT).
set -euo pipefail

usage() {
  echo "usage: $0 up nat|nat6|lan|isolated PREFIX | down PREFIX (PREFIX begins with kst-)" >&2
  exit 2
}

check_prefix() {
  [[ "$1" =~ ^kst-[A-Za-z0-9-]*$ ]] || usage
}

down() {
  local prefix=$1 name
  # "ip netns list" prints "name" or "name (id: N)".
  while read -r name _; do
    if [[ -n "$name" && "$name" == "$prefix"* ]]; then
      ip netns del "$name" 2>/dev/null || true
    fi
  done < <(ip netns list 2>/dev/null || true)
}

host() {  # host PREFIX NAME: a namespace with lo up
  ip netns add "$1$2"
  ip -n "$1$2" link set lo up
}

link() {  # link NS_A IF_A NS_B IF_B: a veth pair made directly inside the two namespaces
  ip link add "$2" netns "$1" type veth peer name "$4" netns "$3"
}

addr() {  # addr NS IF CIDR
  ip -n "$1" addr add "$3" dev "$2"
  ip -n "$1" link set "$2" up
}

addr6() {  # addr6 NS IF CIDR: usable at once (no duplicate address detection)
  ip -n "$1" -6 addr add "$3" dev "$2" nodad
}

masquerade() {  # masquerade NS OUT_IF
  if command -v nft >/dev/null; then
    ip netns exec "$1" nft -f - <<NFT
table ip kst_nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "$2" masquerade
  }
}
NFT
  else
    ip netns exec "$1" iptables -t nat -A POSTROUTING -o "$2" -j MASQUERADE
  fi
}

up() {
  local topology=$1 prefix=$2
  if [[ $(id -u) -ne 0 ]]; then
    echo "network namespaces need root" >&2
    exit 77
  fi
  if [[ "$topology" == nat* ]] && ! command -v nft >/dev/null && ! command -v iptables >/dev/null; then
    echo "the NAT router needs nft (nftables) or iptables" >&2
    exit 77
  fi
  down "$prefix"
  if ! ip netns add "${prefix}probe" 2>/dev/null; then
    echo "ip netns add does not work here" >&2
    exit 77
  fi
  if ! ip netns exec "${prefix}probe" true 2>/dev/null; then
    ip netns del "${prefix}probe"
    echo "ip netns exec does not work here" >&2
    exit 77
  fi
  ip netns del "${prefix}probe"
  # Any failing step ends the script (set -e); the EXIT trap then removes what was made.
  failed_msg="netns.sh: building $topology failed; removing ${prefix}*"
  failed_prefix=$prefix
  trap 'echo "$failed_msg" >&2; down "$failed_prefix"' EXIT
  case "$topology" in
    nat | nat6)
      host "$prefix" server
      host "$prefix" router
      host "$prefix" client
      link "${prefix}server" eth0 "${prefix}router" wan
      link "${prefix}client" eth0 "${prefix}router" lan
      addr "${prefix}server" eth0 203.0.113.10/24
      addr "${prefix}router" wan 203.0.113.1/24
      addr "${prefix}router" lan 192.168.1.1/24
      addr "${prefix}client" eth0 192.168.1.2/24
      ip -n "${prefix}client" route add default via 192.168.1.1
      ip netns exec "${prefix}router" sysctl -q -w net.ipv4.ip_forward=1
      masquerade "${prefix}router" wan
      if [[ "$topology" == nat6 ]]; then
        addr6 "${prefix}server" eth0 2001:db8:20::cb00:710a/64
        addr6 "${prefix}router" wan 2001:db8:20::1/64
        addr6 "${prefix}router" lan 2001:db8:10::1/64
        addr6 "${prefix}client" eth0 2001:db8:10::2/64
        ip -n "${prefix}server" -6 route add default via 2001:db8:20::1
        ip -n "${prefix}client" -6 route add default via 2001:db8:10::1
        ip netns exec "${prefix}router" sysctl -q -w net.ipv6.conf.all.forwarding=1
      fi
      ;;
    lan)
      host "$prefix" server
      host "$prefix" client
      link "${prefix}server" eth0 "${prefix}client" eth0
      addr "${prefix}server" eth0 203.0.113.10/24
      addr "${prefix}client" eth0 203.0.113.2/24
      ;;
    isolated)
      host "$prefix" client
      ;;
  esac
  trap - EXIT
}

[[ $# -ge 1 ]] || usage
case "$1" in
  up)
    [[ $# -eq 3 && "$2" =~ ^(nat|nat6|lan|isolated)$ ]] || usage
    check_prefix "$3"
    up "$2" "$3"
    ;;
  down)
    [[ $# -eq 2 ]] || usage
    check_prefix "$2"
    down "$2"
    ;;
  *)
    usage
    ;;
esac
