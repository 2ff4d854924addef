# One server per game node, on the node's own addresses (host networking),
# with the podman task driver (nomad-driver-podman). Mark the game nodes in
# their client configuration (client { meta { pelvorin_game_node = "true" } }),
# make the ban folder on each (install -d -o 10001 -g 10001 -m 0750
# /var/lib/pelvorin-server), load the image there (podman load -i
# pelvorin-server-1.0.0.oci.tar) and store the admin token:
#   nomad var put nomad/jobs/pelvorin-server admin_token=$(head -c 32 /dev/urandom | base64)
job "pelvorin-server" {
  # A system job places one allocation on every eligible node.
  type        = "system"
  datacenters = ["*"]

  constraint {
    attribute = "${meta.pelvorin_game_node}"
    value     = "true"
  }

  # One node at a time: its players are disconnected, the others play on.
  update {
    max_parallel     = 1
    min_healthy_time = "10s"
    healthy_deadline = "2m"
  }

  group "server" {
    network {
      mode = "host"
    }

    restart {
      attempts = 3
      interval = "5m"
      delay    = "5s"
      mode     = "delay"
    }

    task "server" {
      driver = "podman"
      user   = "10001:10001"

      # The image runs the server in the foreground mode (logfmt records;
      # args = ["--json"] for JSON lines).
      config {
        image           = "localhost/pelvorin-server:1.0.0"
        network_mode    = "host"
        readonly_rootfs = true
        cap_drop        = ["ALL"]
        volumes = [
          "local/server.cfg:/etc/pelvorin-server/server.cfg:ro",
          "secrets/admin-token:/run/secrets/pelvorin-server/admin-token:ro",
          "/var/lib/pelvorin-server:/var/lib/pelvorin-server",
        ]
        ulimit {
          nofile = "8192:8192"
        }
      }

      # SIGTERM drains: running sessions play on for up to DRAIN_SECONDS (600
      # below), then the server stops within a pass. kill_timeout is that
      # plus 30 s; scripts/checks/manifests.sh holds the two together. A client's
      # max_kill_timeout (30 s by default) must allow it.
      kill_signal  = "SIGTERM"
      kill_timeout = "630s"

      # An edit here restarts the task, which drains first. (SIGHUP, or
      # change_mode = "signal" with change_signal = "SIGHUP", reloads in place
      # all but NUM_OF_CLIENTS, METRICS_PORT and LISTEN_ADDRESS.)
      template {
        destination = "local/server.cfg"
        change_mode = "restart"
        data        = <<-CFG
          NUM_OF_CLIENTS: 1000
          CLIENTS_PER_GROUP: 4
          GATHER_TIME: 90000
          SLEEP_TIME: 0
          OUTPUT_MESSAGES: 1
          MAX_CLIENTS_PER_ADDRESS: 12
          ADMIN_PORT: 7998
          ADMIN_TOKEN_FILE: /run/secrets/pelvorin-server/admin-token
          BAN_FILE: /var/lib/pelvorin-server/bans
          DRAIN_SECONDS: 600
          END
          CFG
      }

      template {
        destination = "secrets/admin-token"
        change_mode = "restart"
        uid         = 10001
        gid         = 10001
        perms       = "0400"
        data        = "{{ with nomadVar \"nomad/jobs/pelvorin-server\" }}{{ .admin_token }}{{ end }}"
      }

      # 1000 players at 10 messages a second in sessions of four: about
      # 0.08 of a core and 6.1 MiB (README, Performance).
      resources {
        cpu    = 500
        memory = 128
      }

      # A script check runs inside the container, where the admin port
      # (127.0.0.1 only) answers. Script checks need Consul as the provider.
      service {
        name     = "pelvorin-server"
        provider = "consul"

        check {
          name     = "health"
          type     = "script"
          command  = "/usr/bin/pelvorin-monitor"
          args     = ["health"]
          interval = "10s"
          timeout  = "5s"

          check_restart {
            limit = 3
            grace = "10s"
          }
        }
      }
    }
  }
}
