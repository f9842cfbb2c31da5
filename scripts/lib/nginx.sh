# Shell helpers: a throw-away nginx on 127.0.0.1 serving a folder, for the
# demo and the benchmarks. Source this file, then
#   nginx_start WORK ROOT [ACCESS_LOG]
# writes WORK/nginx.conf (logs, pid and temp paths under WORK), starts
# nginx in the foreground mode on a free port and waits until it answers;
# it sets NGINX_PORT and NGINX_PID. ACCESS_LOG defaults to "off".
# With NGINX_TLS_CERT and NGINX_TLS_KEY set (PEM files) the port speaks
# HTTPS only, with that certificate.
#   nginx_stop
# ends it (safe to call twice, or when it never started).

nginx_write_conf() {  # work root port access_log
  cat >"$1/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $1/error.log warn;
pid $1/nginx-own.pid;
events { worker_connections 1024; }
http {
  access_log $4;
  client_body_temp_path $1/body;
  proxy_temp_path $1/proxy;
  fastcgi_temp_path $1/fastcgi;
  uwsgi_temp_path $1/uwsgi;
  scgi_temp_path $1/scgi;
  types { }
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$3$(nginx_tls_directives); root $2; }
}
CONF
}

nginx_tls_directives() {
  [ -n "${NGINX_TLS_CERT:-}" ] || return 0
  printf ' ssl; ssl_certificate %s; ssl_certificate_key %s' "$NGINX_TLS_CERT" "$NGINX_TLS_KEY"
}

nginx_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

nginx_start() {
  local work=$1 root=$2 access_log=${3:-off} port _
  mkdir -p "$work"
  NGINX_PID=""
  # A random port; another one when nginx cannot listen on it.
  for _ in $(seq 10); do
    port=$((20000 + RANDOM % 30000))
    nginx_answers "$port" && continue
    nginx_write_conf "$work" "$root" "$port" "$access_log"
    /usr/sbin/nginx -e "$work/error.log" -p "$work/" -c "$work/nginx.conf" &
    NGINX_PID=$!
    for _ in $(seq 100); do
      if nginx_answers "$port"; then
        NGINX_PORT=$port
        return 0
      fi
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.05
    done
    nginx_stop
  done
  echo "nginx did not start:" >&2
  cat "$work/error.log" >&2 2>/dev/null
  return 1
}

nginx_stop() {
  [ -n "${NGINX_PID:-}" ] && nginx_end "$NGINX_PID"
  NGINX_PID=""
}

# Ends the nginx of this shell with process id $1. Without a master
# process nginx looks at its stop flag only when its event wait returns: a
# SIGTERM that lands before its first wait goes unnoticed by an idle
# server. The signal is sent again until nginx ends, SIGKILL after 5 s.
nginx_end() {
  local _
  for _ in $(seq 25); do
    kill "$1" 2>/dev/null || break
    sleep 0.2
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
