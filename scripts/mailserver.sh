#!/usr/bin/env bash
# A private POP3S server (Dovecot) on 127.0.0.1 for the tests, the demo and the benchmarks.
#   mailserver.sh start DIR PORT USER:PASSWORD:SEEDDIR [USER:PASSWORD:SEEDDIR ...]
#   mailserver.sh stop DIR
#   mailserver.sh certs DIR   only the CAs and the server certificate (for scripted test servers)
# DIR gets a test CA (ca.pem, which clients trust), a second unrelated CA (other-ca.pem),
# the server certificate, the configuration, one Maildir per user and the log.
# VOSTRELLE_IMAP_PORT (IMAPS) and VOSTRELLE_IMAP_PLAIN_PORT (STARTTLS) open IMAP too; a folder
# inside SEEDDIR becomes an IMAP folder of the same name.
# VOSTRELLE_AUTH_MECHANISMS names the SASL mechanisms offered (default: plain login).
# SEEDDIR holds .eml files, delivered in name order; "-" means an empty mailbox.
# Every folder above DIR must be open to Dovecot's own users (mode 755 or o+x).
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start DIR PORT USER:PASSWORD:SEEDDIR... | stop DIR" >&2; exit 2; }

stop() {
  if [ -f "$dir/dovecot.conf" ]; then
    doveadm -c "$dir/dovecot.conf" stop 2>/dev/null || true
  fi
  if [ -f "$dir/run/master.pid" ]; then
    kill "$(cat "$dir/run/master.pid")" 2>/dev/null || true
  fi
}

if [ "$cmd" = stop ]; then stop; exit 0; fi
case "$cmd" in start|certs) ;; *) echo "unknown command $cmd" >&2; exit 2 ;; esac
[ "$cmd" = certs ] || { port="$3"; shift 3; }

mkdir -p "$dir"
chmod 755 "$dir"
dir="$(cd "$dir" && pwd)"
cd "$dir"

make_ca() { # name
  openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=Vostrelle test CA $1" \
    -keyout "$1.key" -out "$1.pem" >/dev/null 2>&1
}
if [ ! -f server.pem ]; then
  make_ca ca
  make_ca other-ca
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 \
    -extfile server.ext -out server.pem >/dev/null 2>&1
fi
[ "$cmd" = certs ] && exit 0

uid="$(id -u dovecot)"; gid="$(id -g dovecot)"
: > passwd
seq=1000
for spec in "$@"; do
  user="${spec%%:*}"; rest="${spec#*:}"; password="${rest%%:*}"; seed="${rest#*:}"
  home="$dir/home/$user"
  rm -rf "$home"
  mkdir -p "$home/Maildir/cur" "$home/Maildir/new" "$home/Maildir/tmp"
  if [ "$seed" != "-" ]; then
    for f in $(ls "$seed" | sort); do
      case "$f" in *.eml) ;; *) continue ;; esac
      seq=$((seq + 1))
      # Maildir names that sort in delivery order, so message numbers follow the seed order.
      cp "$seed/$f" "$home/Maildir/cur/$((1700000000 + seq)).M${seq}P1.vostrelle:2,"
    done
    # Each folder of the seed is an IMAP folder of the same name (Maildir++: ".Name").
    for sub in $(cd "$seed" && find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort); do
      box="$home/Maildir/.$sub"
      mkdir -p "$box/cur" "$box/new" "$box/tmp"
      for f in $(ls "$seed/$sub" | sort); do
        case "$f" in *.eml) ;; *) continue ;; esac
        seq=$((seq + 1))
        cp "$seed/$sub/$f" "$box/cur/$((1700000000 + seq)).M${seq}P1.vostrelle:2,"
      done
      echo "$sub" >> "$home/Maildir/subscriptions"
    done
  fi
  echo "$user:{PLAIN}$password:$uid:$gid::$home::" >> passwd
done
chown -R dovecot:dovecot "$dir/home"
chmod 644 passwd

mkdir -p run state
cat > dovecot.conf <<CONF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
listen = 127.0.0.1
protocols = pop3 imap
ssl = required
ssl_cert = <$dir/server.pem
ssl_key = <$dir/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = ${VOSTRELLE_AUTH_MECHANISMS:-plain login}
auth_failure_delay = 0
default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = 1
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/passwd
}
userdb {
  driver = passwd-file
  args = username_format=%u $dir/passwd
}
service pop3-login {
  inet_listener pop3 {
    port = ${VOSTRELLE_PLAIN_PORT:-0}
  }
  inet_listener pop3s {
    port = $port
    ssl = yes
  }
}
service imap-login {
  inet_listener imap {
    port = ${VOSTRELLE_IMAP_PLAIN_PORT:-0}
  }
  inet_listener imaps {
    port = ${VOSTRELLE_IMAP_PORT:-0}
    ssl = yes
  }
}
namespace inbox {
  inbox = yes
  separator = /
  mailbox Junk {
    special_use = \\Junk
  }
  mailbox Trash {
    special_use = \\Trash
  }
  mailbox Sent {
    special_use = \\Sent
  }
}
service anvil {
  chroot =
}
CONF
stop
dovecot -c "$dir/dovecot.conf"
# Ready when the port answers.
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then exit 0; fi
  sleep 0.1
done
echo "Dovecot did not start; see $dir/dovecot.log" >&2
cat "$dir/dovecot.log" >&2 || true
exit 1
