// Writes a vulnerability database that Trivy reads offline (its schema 2): the advisories given on
// standard input, and nothing else, so that a scan of a bill of materials reports exactly those it
// matches. Built and run by check_bills_of_materials.py, in GOPATH mode against Debian's bbolt
// (golang-go, golang-github-coreos-bbolt-dev).
//
// Usage: trivy_database CACHE-FOLDER < {"release": "debian 12", "advisories": [{"source": "glibc",
// "id": "CVE-2099-0001", "fixed": "2.36-9+deb12u16"}, ...]}
// It writes CACHE-FOLDER/db/trivy.db and CACHE-FOLDER/db/metadata.json, for trivy --cache-dir.
package main

import (
	"encoding/json"
	"fmt"
	"os"
	"path/filepath"

	bolt "go.etcd.io/bbolt"
)

type advisory struct {
	Source string `json:"source"` // the Debian source package, as the security tracker files it
	ID     string `json:"id"`
	Fixed  string `json:"fixed"` // the first version with the fix
}

type request struct {
	Release    string     `json:"release"` // the bucket of a Debian release: "debian 12"
	Advisories []advisory `json:"advisories"`
}

func put(bucket *bolt.Bucket, key string, value interface{}) error {
	encoded, err := json.Marshal(value)
	if err != nil {
		return err
	}
	return bucket.Put([]byte(key), encoded)
}

func write(folder string, wanted request) error {
	if err := os.MkdirAll(folder, 0o755); err != nil {
		return err
	}
	db, err := bolt.Open(filepath.Join(folder, "trivy.db"), 0o644, nil)
	if err != nil {
		return err
	}
	defer db.Close()
	err = db.Update(func(tx *bolt.Tx) error {
		release, err := tx.CreateBucket([]byte(wanted.Release))
		if err != nil {
			return err
		}
		// Trivy looks every advisory up here too, and names each release's source of data.
		vulnerabilities, err := tx.CreateBucket([]byte("vulnerability"))
		if err != nil {
			return err
		}
		sources, err := tx.CreateBucket([]byte("data-source"))
		if err != nil {
			return err
		}
		if err := put(sources, wanted.Release, map[string]string{"ID": "debian", "Name": "planted advisories"}); err != nil {
			return err
		}
		for _, planted := range wanted.Advisories {
			packageBucket, err := release.CreateBucketIfNotExists([]byte(planted.Source))
			if err != nil {
				return err
			}
			if err := put(packageBucket, planted.ID, map[string]string{"FixedVersion": planted.Fixed}); err != nil {
				return err
			}
			if err := put(vulnerabilities, planted.ID, map[string]string{"Title": planted.ID, "Severity": "HIGH"}); err != nil {
				return err
			}
		}
		return nil
	})
	if err != nil {
		return err
	}
	// Never out of date, so that an offline scan takes it as it is.
	metadata := map[string]interface{}{"Version": 2, "NextUpdate": "2999-01-01T00:00:00Z",
		"UpdatedAt": "2000-01-01T00:00:00Z", "DownloadedAt": "2000-01-01T00:00:00Z"}
	encoded, err := json.Marshal(metadata)
	if err != nil {
		return err
	}
	return os.WriteFile(filepath.Join(folder, "metadata.json"), encoded, 0o644)
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: trivy_database CACHE-FOLDER < ADVISORIES.json")
		os.Exit(2)
	}
	var wanted request
	decoder := json.NewDecoder(os.Stdin)
	decoder.DisallowUnknownFields()
	if err := decoder.Decode(&wanted); err != nil {
		fmt.Fprintln(os.Stderr, "trivy_database:", err)
		os.Exit(1)
	}
	if err := write(filepath.Join(os.Args[1], "db"), wanted); err != nil {
		fmt.Fprintln(os.Stderr, "trivy_database:", err)
		os.Exit(1)
	}
}
