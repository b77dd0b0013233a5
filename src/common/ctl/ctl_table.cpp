#include "ctl/ctl_table.h"

#include "flags/uapp.h"
#include "logs/output.h"

// ---- ctl_manp_iter ----

bool ctl_manp_iter::matches(const ctl_manp& manager) const {
    if (!manager) return false;
    ctl_statep state = manager->getstate();
    if (!state) return false;
    if (cids_.isset(cidset::target_client)) {
        const cidset held = state->getcids();
        if (!held.isset(cidset::target_client)) return false;
        if (!held.get(cidset::target_client).equal_nocase(cids_.get(cidset::target_client))) return false;
    }
    if (!(state->getwid() == widtype::browse())) return false;
    if (!(state->getpid() == pid_)) return false;
    return (state->flags() & 0x2u) == 0;
}

void ctl_manp_iter::visit(const ustring&, const ctl_manp& manager) {
    // The walk has no early stop: once a manager is found the rest are passed over.
    if (!found_ && matches(manager)) found_ = manager;
}

// ---- ctl_table ----

ctl_table::ctl_table() { ctl_trace("ctl_table::ctl_table()"); }

ctl_table::~ctl_table() {
    ctl_trace("ctl_table::~ctl_table()");
    if (ctl_listenp l = get_listen()) l->terminate();
    terminate_sup();
    managers_.clear();
    connections_.clear();
    ctl_listenp listen;
    ctl_supp sup;
    {
        std::lock_guard<std::mutex> g(lock_);
        listen = std::move(listen_);
        sup = std::move(sup_);
    }
    listen.release();
    sup.release();
}

void ctl_table::set_listen(const ctl_listenp& listen) {
    ctl_listenp old;
    std::lock_guard<std::mutex> g(lock_);
    if (listen_) user_message(output::WARNING, "<6692>CTL: LISTEN is being overwritten!");
    old = listen_;
    listen_ = listen;
}

ctl_listenp ctl_table::get_listen() {
    std::lock_guard<std::mutex> g(lock_);
    return listen_;
}

int ctl_table::listen_port(uint32_t ms) {
    ctl_listenp l = get_listen();
    return l ? l->wait_ready_port(ms) : -1;
}

void ctl_table::enter_connection(const ustring& key, const ctl_connectionp& conn) {
    ctl_trace("ctl_table::enter_connection(%s)", key.c_str());
    connections_.set(key, conn);
}

ctl_connectionp ctl_table::lookup_connection(const ustring& key) {
    ctl_trace("ctl_table::lookup_connection(%s)", key.c_str());
    ctl_connectionp c;
    connections_.lookup(key, c);
    return c;
}

ctl_connectionp ctl_table::remove_connection(const ustring& key) {
    ctl_trace("ctl_table::remove_connection(%s)", key.c_str());
    ctl_connectionp c;
    if (!connections_.remove_get(key, c))
        ctl_trace("ctl_table::remove_connection() could not find key '%s'", key.c_str());
    return c;
}

void ctl_table::set_sup(const ctl_supp& sup) {
    ctl_supp old;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (sup_) user_message(output::WARNING, "<6691>CTL: SUP is being overwritten!");
        old = sup_;
        sup_ = sup;
    }
    // The old supervisor (when this was its last handle) goes outside the lock.
}

ctl_supp ctl_table::get_sup() {
    std::lock_guard<std::mutex> g(lock_);
    return sup_;
}

void ctl_table::enter_manager(const ustring& key, const ctl_manp& manager) {
    ctl_trace("ctl_table::enter_manager(%s)", key.c_str());
    managers_.set(key, manager);
}

ctl_manp ctl_table::lookup_manager(const ustring& key) {
    ctl_trace("ctl_table::lookup_manager(%s)", key.c_str());
    ctl_manp m;
    managers_.lookup(key, m);
    return m;
}

ctl_manp ctl_table::remove_manager(const ustring& key) {
    ctl_trace("ctl_table::remove_manager(%s)", key.c_str());
    ctl_manp m;
    if (!managers_.remove_get(key, m)) ctl_trace("ctl_table::remove_manager() could not find key '%s'", key.c_str());
    return m;
}

stringlist& ctl_table::manager_keys(stringlist& out) {
    for (const ustring& k : managers_.keys()) out.append(k);
    return out;
}

ctl_manp ctl_table::find_manager(const pidtype& pid, const cidset& cids) {
    ctl_manp_iter it(pid, cids);
    managers_.foreach(it);
    return it.found();
}

ctl_statep ctl_table::lookup_manager_statep(const ustring& key) {
    ctl_trace("ctl_table::lookup_manager_statep(%s)", key.c_str());
    ctl_manp m;
    if (!managers_.lookup(key, m) || !m) return ctl_statep();
    return m->getstate();
}

ctl_queuep ctl_table::get_sup_recvq() {
    ctl_supp sup = get_sup();
    if (!sup) {
        ctl_trace("ctl_table::get_sup_recvq() sup is null!");
        return ctl_queuep();
    }
    return sup->get_recv_queue();
}

ctl_queuep ctl_table::get_sup_sendq() {
    ctl_supp sup = get_sup();
    if (!sup) {
        ctl_trace("ctl_table::get_sup_sendq() sup is null!");
        return ctl_queuep();
    }
    return sup->get_send_queue();
}

int ctl_table::post_to_sup(const ctl_messagep& message, const ctl_queuep& reply) {
    ctl_supp sup = get_sup();
    if (!sup) {
        ctl_trace("ctl_table::post_to_sup no sup queue");
        return ctl_queue::null_ret;
    }
    return sup->enq_recv(message, reply);
}

int ctl_table::post_to_sup_sendq(const ctl_messagep& message, const ctl_queuep& reply) {
    ctl_supp sup = get_sup();
    if (!sup) return ctl_queue::null_ret;
    ctl_queuep q = sup->get_send_queue();
    if (!q) return ctl_queue::null_ret;
    return q->enqueue(message, reply);
}

bool ctl_table::terminate_plugins() {
    ctl_trace("ctl_table::terminate_plugins");
    ctl_supp sup = get_sup();
    if (!sup) return false;
    sup->cancel_all_plugins(ustring());
    return true;
}

void ctl_table::terminate_sup() {
    ctl_supp sup = get_sup();
    if (!sup) return;
    ctl_trace("ctl_table::terminate_sup() starting");
    sup->terminate();
    ctl_trace("ctl_table::terminate_sup() finished");
}
